#include "platform/terminal_frame.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/code_page_437.h"
#include "platform/video_adapter.h"

namespace {

using TerminalFrame::Look;

struct Rgb {
    int red, green, blue;
};

// The VGA's sixteen text colours, exactly as its palette sets them.
constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The 256-colour palette's fixed part: a 6x6x6 cube from index 16, a grey ramp from 232.
// Entries 0 to 15 are left out: every terminal theme paints them differently.
constexpr Rgb palette256(int index) {
    if (index >= 232) {
        int grey = 8 + (index - 232) * 10;
        return {grey, grey, grey};
    }
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int cube = index - 16;
    return {kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]};
}

constexpr int nearest256(Rgb colour) {
    int best = 16;
    long bestDistance = -1;
    for (int index = 16; index < 256; ++index) {
        Rgb entry = palette256(index);
        long distance = (entry.red - colour.red) * (entry.red - colour.red) +
                        (entry.green - colour.green) * (entry.green - colour.green) +
                        (entry.blue - colour.blue) * (entry.blue - colour.blue);
        if (bestDistance < 0 || distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    return best;
}

constexpr std::array<int, 16> kNearest256 = [] {
    std::array<int, 16> table{};
    for (int i = 0; i < 16; ++i) table[i] = nearest256(kVgaPalette[i]);
    return table;
}();

// The VGA numbers its colours blue, green, red; the terminal's eight are red, green, blue.
constexpr int ansiColour(int vga) { return ((vga & 1) << 2) | (vga & 2) | ((vga & 4) >> 2); }

void appendNumber(std::string& out, int number) {
    char digits[12];
    int length = std::snprintf(digits, sizeof digits, "%d", number);
    out.append(digits, static_cast<std::size_t>(length));
}

// One colour of a cell: `layer` is 38 (foreground) or 48 (background).
void appendColour(std::string& out, int layer, int vga, TerminalColours colours) {
    switch (colours) {
        case TerminalColours::TrueColour: {
            Rgb rgb = kVgaPalette[vga];
            out += ';';
            appendNumber(out, layer);
            out += ";2;";
            appendNumber(out, rgb.red);
            out += ';';
            appendNumber(out, rgb.green);
            out += ';';
            appendNumber(out, rgb.blue);
            break;
        }
        case TerminalColours::Palette256:
            out += ';';
            appendNumber(out, layer);
            out += ";5;";
            appendNumber(out, kNearest256[vga]);
            break;
        case TerminalColours::Sixteen: {
            int base = layer == 38 ? (vga >= 8 ? 90 : 30) : (vga >= 8 ? 100 : 40);
            out += ';';
            appendNumber(out, base + ansiColour(vga & 7));
            break;
        }
        case TerminalColours::Monochrome:
        case TerminalColours::None:
            break;
    }
}

void appendLookColours(std::string& out, const Look& look, TerminalColours colours) {
    out += "\x1b[0";
    if (look.blink) out += ";5";
    appendColour(out, 38, look.foreground, colours);
    if (look.background != TerminalFrame::kDefaultColour) appendColour(out, 48, look.background, colours);
    out += 'm';
}

bool sameColours(const Look& a, const Look& b) {
    return a.foreground == b.foreground && a.background == b.background && a.blink == b.blink;
}

void appendPosition(std::string& out, int cell) {
    out += "\x1b[";
    appendNumber(out, cell / VideoAdapter::kColumns + 1);
    out += ';';
    appendNumber(out, cell % VideoAdapter::kColumns + 1);
    out += 'H';
}

}  // namespace

namespace TerminalFrame {

bool Look::operator==(const Look& other) const {
    if (!sameColours(*this, other)) return false;
    if (text == nullptr || other.text == nullptr) return false;
    return text == other.text || std::strcmp(text, other.text) == 0;
}

Look lookOf(std::uint8_t code, std::uint8_t attribute, const char* standIn, bool blinking) {
    Look look;
    look.text = standIn != nullptr ? standIn : CodePage437::kCharacters[code];
    look.foreground = attribute & 0x0F;
    if (blinking) {
        look.background = (attribute >> 4) & 0x07;
        look.blink = (attribute & 0x80) != 0;
    } else {
        look.background = attribute >> 4;
    }
    // Black behind the panel is the terminal's own background, so the screen around it
    // stays the user's.
    if (look.background == 0) look.background = kDefaultColour;
    return look;
}

void capture(Look* looks) {
    const std::uint8_t* memory = VideoAdapter::memoryAt(VideoAdapter::kColourSegment);
    if (memory == nullptr) memory = VideoAdapter::memoryAt(VideoAdapter::kMonochromeSegment);
    bool blinking = VideoAdapter::blinking();
    for (int cell = 0; cell < VideoAdapter::kCells; ++cell) {
        std::uint8_t code = memory[cell * 2];
        looks[cell] = lookOf(code, memory[cell * 2 + 1], VideoAdapter::standIn(code), blinking);
    }
}

void frame(const Look* from, const Look* to, TerminalColours colours, std::string& out, int columns, int rows) {
    int cursor = -1;            // the cell the terminal's cursor is on; -1 unknown
    const Look* pen = nullptr;  // the colours last set; nullptr unknown
    for (int cell = 0; cell < VideoAdapter::kCells; ++cell) {
        if (from[cell] == to[cell]) continue;
        // Never past the window's edge, where the terminal would wrap or scroll.
        if (cell % VideoAdapter::kColumns >= columns || cell / VideoAdapter::kColumns >= rows) continue;
        if (cursor != cell) appendPosition(out, cell);
        if (pen == nullptr || !sameColours(*pen, to[cell])) appendLookColours(out, to[cell], colours);
        out += to[cell].text;
        pen = &to[cell];
        // After the last column the terminal waits to wrap; place the cursor afresh.
        cursor = cell % VideoAdapter::kColumns == VideoAdapter::kColumns - 1 ? -1 : cell + 1;
    }
}

}  // namespace TerminalFrame
