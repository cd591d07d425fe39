#include "platform/terminal_renderer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/code_page_437.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/video_adapter.h"

namespace {

using TerminalRenderer::Look;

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
    if (look.background != TerminalRenderer::kDefaultColour) appendColour(out, 48, look.background, colours);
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

// How often a frame falls due.
constexpr auto kFramePeriod = std::chrono::milliseconds(40);

const char* const kEnter = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
const char* const kLeave = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The renderer's state, guarded by terminalMutex: the terminal gets its bytes from one
// writer at a time, also when a signal's way out closes it from another thread.
std::mutex terminalMutex;
bool isOpen = false;                               // between open and close
Look shown[TerminalRenderer::kCells];              // what the terminal shows now
Look wanted[TerminalRenderer::kCells];             // the adapter's screen, captured
std::string bytes;                                 // the frame being sent
std::thread ticker;                                // marks frames due while open
std::condition_variable tickerWake;                // ends the ticker's wait at close
bool restoreRegistered = false;                    // close is on every way out
bool away = false;                                 // the shell has the screen (Ctrl-Z, background)
std::atomic<bool> sizeChanged{false};              // SIGWINCH came: redraw whole at the next paint
int visibleColumns = VideoAdapter::kColumns;       // the part of the panel the window shows
int visibleRows = VideoAdapter::kRows;

const char* const kClear = "\x1b[0m\x1b[H\x1b[2J";

// Forgets what the terminal shows, so the next paint sends every cell.
void forgetShown() {
    for (Look& look : shown) look.text = nullptr;
}

void readWindowSize() {
    int columns = VideoAdapter::kColumns, rows = VideoAdapter::kRows;
    if (!Terminal::windowSize(columns, rows) || columns <= 0 || rows <= 0) return;
    visibleColumns = std::min(columns, static_cast<int>(VideoAdapter::kColumns));
    visibleRows = std::min(rows, static_cast<int>(VideoAdapter::kRows));
}

// Sends what changed since the last paint. terminalMutex is held.
void paint() {
    if (away) {
        // `fg` of a job running in the background sends no SIGCONT: the panel comes back
        // at the first paint after the job owns the terminal again.
        if (!Terminal::inForeground(STDOUT_FILENO)) return;
        Terminal::write(kEnter, std::strlen(kEnter));
        away = false;
        sizeChanged.store(true);
    }
    if (sizeChanged.exchange(false)) {
        // A resized window may have wrapped or cut what it showed: start from a clear
        // screen and draw every cell that fits.
        readWindowSize();
        Terminal::write(kClear, std::strlen(kClear));
        forgetShown();
    }
    TerminalRenderer::capture(wanted);
    bytes.clear();
    TerminalRenderer::frame(shown, wanted, VideoAdapter::colours(), bytes, visibleColumns, visibleRows);
    if (!bytes.empty()) Terminal::write(bytes.data(), bytes.size());
    std::copy(std::begin(wanted), std::end(wanted), std::begin(shown));
    // Cells beyond the window's edge were not sent: they are drawn once it grows.
    for (int cell = 0; cell < TerminalRenderer::kCells; ++cell) {
        if (cell % VideoAdapter::kColumns >= visibleColumns || cell / VideoAdapter::kColumns >= visibleRows) {
            shown[cell].text = nullptr;
        }
    }
}

// Ctrl-Z: the shell's own screen comes back before the process stops.
void stop() {
    std::lock_guard lock(terminalMutex);
    if (!isOpen || away) return;
    Terminal::write(kLeave, std::strlen(kLeave));
    away = true;
}

// The job continues: in the foreground the panel comes back whole (the program's thread
// paints it, as only that thread reads text memory), also after a stop it could not see
// coming (SIGSTOP), when the shell may have written over it; in the background the shell
// keeps the screen.
void resume() {
    std::lock_guard lock(terminalMutex);
    if (!isOpen) return;
    if (!Terminal::inForeground(STDOUT_FILENO)) {
        if (!away) Terminal::write(kLeave, std::strlen(kLeave));
        away = true;
        return;
    }
    if (away) Terminal::write(kEnter, std::strlen(kEnter));
    away = false;
    sizeChanged.store(true);
    TerminalRenderer::frameDue.store(true);
}

void resized() {
    sizeChanged.store(true);
    TerminalRenderer::frameDue.store(true);
}

void tick() {
    std::unique_lock lock(terminalMutex);
    while (isOpen) {
        tickerWake.wait_for(lock, kFramePeriod);
        TerminalRenderer::frameDue.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

namespace TerminalRenderer {

std::atomic<bool> frameDue{false};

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
    for (int cell = 0; cell < kCells; ++cell) {
        std::uint8_t code = memory[cell * 2];
        looks[cell] = lookOf(code, memory[cell * 2 + 1], VideoAdapter::standIn(code), blinking);
    }
}

void frame(const Look* from, const Look* to, TerminalColours colours, std::string& out, int columns, int rows) {
    int cursor = -1;            // the cell the terminal's cursor is on; -1 unknown
    const Look* pen = nullptr;  // the colours last set; nullptr unknown
    for (int cell = 0; cell < kCells; ++cell) {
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

void open() {
    std::lock_guard lock(terminalMutex);
    if (isOpen) return;
    if (!restoreRegistered) {
        Process::onRestore(close);
        Process::onStopContinue(stop, resume);
        Process::onResize(resized);
        Keyboard::onBeforeWait(refresh);
        restoreRegistered = true;
    }
    // Whatever the console still holds belongs on the user's screen, not on ours.
    Console::flush();
    Terminal::write(kEnter, std::strlen(kEnter));
    // A cleared screen: blank cells in the terminal's colours, as the adapter's own blank.
    Look blank = lookOf(' ', 0x07, nullptr, false);
    std::fill(std::begin(shown), std::end(shown), blank);
    readWindowSize();
    sizeChanged.store(false);
    away = false;
    isOpen = true;
    // The panel is drawn right after this: its first frame is due at once.
    frameDue.store(true);
    try {
        ticker = std::thread(tick);
    } catch (const std::system_error&) {
        // Without a ticker the screen is still brought up to date before every key wait.
    }
}

void close() {
    std::thread finished;
    {
        std::lock_guard lock(terminalMutex);
        if (!isOpen) return;
        // After Ctrl-Z or in the background the shell has its screen already.
        if (!away) Terminal::write(kLeave, std::strlen(kLeave));
        isOpen = false;
        frameDue.store(false);
        finished = std::move(ticker);
    }
    tickerWake.notify_all();
    if (finished.joinable()) finished.join();
}

void refresh() {
    std::lock_guard lock(terminalMutex);
    if (isOpen) paint();
}

void paintDue() {
    std::lock_guard lock(terminalMutex);
    frameDue.store(false, std::memory_order_relaxed);
    if (isOpen) paint();
}

}  // namespace TerminalRenderer
