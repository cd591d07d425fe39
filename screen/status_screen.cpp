#include "screen/status_screen.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "base/job.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/terminal_renderer.h"
#include "platform/video_adapter.h"
#include "platform/video_bios.h"
#include "screen/colour_scheme.h"
#include "screen/display.h"
#include "screen/glyphs.h"
#include "screen/panel_layout.h"
#include "screen/panel_state.h"

std::uint8_t savedRows[PanelState::kSavedBytes] = {PanelState::kNothingSaved};
std::uint8_t spinStep = 0;
std::uint32_t spinLastTick = 0;

namespace StatusScreen {
void restoreForExit(bool endLine) {
    if (endLine && !fullScreen()) Console::write("\n");
    restore();
}

void resetState() {
    savedRows[0] = PanelState::kNothingSaved;
    spinStep = 0;
    spinLastTick = 0;
}
}  // namespace StatusScreen

namespace {

constexpr int kColumns = 80;
constexpr int kBarCells = 28;
constexpr int kThirdsPerCell = 3;

// Bar cells by the number of filled thirds, 0 to 3.
constexpr char kBarGlyphsVga[4] = {' ', '\xA2', '\xA3', '\xA4'};
constexpr char kBarGlyphsEga[4] = {' ', '\xA6', '\xA7', '\xA8'};

constexpr char kHeaderText[] = " \xA0\xA1 Daverez Eridu Vodaridud v1.3                  ";
static_assert(sizeof kHeaderText - 1 == 50);
static_assert(sizeof kTitleCodes - 1 == 30);

constexpr std::uint8_t kUpperHalfBlock = 0xDF;
constexpr char kBarCapText[] = "\xDE";  // right half block

// How much room the file names have: up to a blank before the next field (21 and 23).
constexpr int kInputNameWidth = PanelLayout::kActivityColumn - 1 - PanelLayout::kInputNameColumn;
constexpr int kOutputNameWidth = PanelLayout::kChangesColumn - 1 - PanelLayout::kOutputNameColumn;

// Cursor scan lines: hidden, and the normal underline.
constexpr std::uint8_t kUnderlineStart = 6;
constexpr std::uint8_t kUnderlineEnd = 7;

// Show and restore run once each, but a signal's way out may restore from another thread
// while the panel is still being put up, or while the program's thread goes on writing it.
std::mutex panelMutex;
bool panelUp = false;           // between show and restore
std::thread::id panelOwner;     // the thread that put the panel up and writes it

const char* const* standInsFor(const std::uint8_t* table) {
    return table == redefinedGlyphs.data() ? redefinedStandIns.data() : nullptr;
}

// Lowercases a stored name in place, as the panel shows it, unless that would make it
// lead to another file (two names that differ only in case).
void lowercaseName(char* path) {
    static char lowered[Files::kMaxPath];
    static char before[Files::kMaxPath];
    static char after[Files::kMaxPath];
    std::size_t length = std::strlen(path);
    for (std::size_t i = 0; i <= length; ++i) lowered[i] = AsciiCase::lower(path[i]);
    if (!Files::resolveName(path, before, sizeof before) || !Files::resolveName(lowered, after, sizeof after)) return;
    if (std::strcmp(before, after) == 0) std::memcpy(path, lowered, length + 1);
}

// The name and extension of a path, lower case, cut to width: a name too long keeps its
// extension and ends its stem with '~'.
void nameForPanel(const char* path, char* out, int width) {
    const char* name = path;
    if (name[0] != '\0' && name[1] == ':') name += 2;  // a drive
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    int length = static_cast<int>(std::strlen(name));
    const char* dot = std::strrchr(name, '.');
    int extension = dot != nullptr && dot != name ? static_cast<int>(std::strlen(dot)) : 0;
    int i = 0;
    if (length <= width) {
        for (; i < length; ++i) out[i] = AsciiCase::lower(name[i]);
    } else {
        if (extension > width / 2) extension = 0;
        int stem = width - extension - 1;
        for (; i < stem; ++i) out[i] = AsciiCase::lower(name[i]);
        out[i++] = '~';
        for (int k = 0; k < extension; ++k) out[i++] = AsciiCase::lower(name[length - extension + k]);
    }
    out[i] = '\0';
}

void showNames() {
    char name[kOutputNameWidth + 1];
    lowercaseName(inputPath);
    nameForPanel(inputPath, name, kInputNameWidth);
    StatusScreen::putText(name, PanelLayout::kInputNameColumn, PanelLayout::kInputRow, ColourScheme::kLabel);
    lowercaseName(outputPath);
    nameForPanel(outputPath, name, kOutputNameWidth);
    StatusScreen::putText(name, PanelLayout::kOutputNameColumn, PanelLayout::kOutputRow, ColourScheme::kLabel);
}

void drawFields() {
    char line[kColumns + 1];
    StatusScreen::putText(kHeaderText, PanelLayout::kHeaderColumn, PanelLayout::kHeaderRow, ColourScheme::kHeader);
    StatusScreen::putText(kTitleCodes, PanelLayout::kTitleColumn, PanelLayout::kHeaderRow, ColourScheme::kTitle);
    std::memset(line, ' ', kColumns);
    line[kColumns] = '\0';
    for (int row = PanelLayout::kFirstPanelRow; row <= PanelLayout::kLastPanelRow; ++row)
        StatusScreen::putText(line, 1, row, ColourScheme::kPanel);
    std::memset(line, kUpperHalfBlock, kColumns);
    StatusScreen::putText(line, 1, PanelLayout::kKeyRow, ColourScheme::kRule);
    StatusScreen::drawKeyHelp();
    StatusScreen::putText("Input file:", PanelLayout::kLabelColumn, PanelLayout::kInputRow, ColourScheme::kLabel);
    StatusScreen::putText("Output file:", PanelLayout::kLabelColumn, PanelLayout::kOutputRow, ColourScheme::kLabel);
    StatusScreen::putText("Processing:", PanelLayout::kActivityColumn, PanelLayout::kInputRow, ColourScheme::kLabel);
    StatusScreen::putText(kBarCapText, PanelLayout::kBarCapColumn, PanelLayout::kBarRow, ColourScheme::kBarCap);
    std::memset(line, ' ', kBarCells);
    line[kBarCells] = '\0';
    StatusScreen::putText(line, PanelLayout::kBarColumn, PanelLayout::kBarRow, ColourScheme::kBar);
    showNames();
}

}  // namespace

namespace StatusScreen {

void show() {
    if (!fullScreen()) return;
    std::lock_guard lock(panelMutex);
    panelUp = true;
    panelOwner = std::this_thread::get_id();
    TerminalRenderer::open();
    setBlinking(0);
    VideoBios::setCursorShape(VideoBios::kCursorHidden, 0);
    if (const std::uint8_t* memory = VideoAdapter::memoryAt(videoSegment)) {
        std::memcpy(savedRows, memory, PanelState::kSavedBytes);
    }
    loadGlyphs(redefinedGlyphs.data(), Glyphs::kTableBytes);
    drawFields();
}

void restore() {
    if (!fullScreen()) return;
    std::lock_guard lock(panelMutex);
    if (panelUp && std::this_thread::get_id() != panelOwner) {
        // A signal's way out: the program's thread may still be writing the panel, and
        // the process ends, so the adapter is left alone and only the monitor goes off.
        TerminalRenderer::close();
        return;
    }
    panelUp = false;
    // The panel's last figures reach the terminal even when the run was shorter than a
    // frame; what follows is never seen there, as the alternate screen is left.
    TerminalRenderer::refresh();
    std::uint8_t* memory = VideoAdapter::memoryAt(videoSegment);
    if (savedRows[0] != PanelState::kNothingSaved && memory != nullptr) {
        std::memcpy(memory, savedRows, PanelState::kSavedBytes);
        TerminalRenderer::noteStores();
    }
    loadGlyphs(standardGlyphs.data(), Glyphs::kTableBytes);
    VideoBios::setCursorShape(kUnderlineStart, kUnderlineEnd);
    setBlinking(1);
    TerminalRenderer::close();
}

void putText(const char* text, int column, int row, int attribute) {
    std::uint8_t* memory = VideoAdapter::memoryAt(videoSegment);
    if (memory == nullptr) return;
    long cell = static_cast<long>(row - 1) * kColumns + (column - 1);
    auto count = static_cast<long>(std::strlen(text));
    // Cells before the start or past the end of video memory are not written.
    if (cell < 0) {
        if (count <= -cell) return;
        text -= cell;
        count += cell;
        cell = 0;
    }
    if (count > VideoAdapter::kCells - cell) count = VideoAdapter::kCells - cell;
    std::uint8_t* out = memory + cell * 2;
    auto value = static_cast<std::uint8_t>(attribute);
    for (long i = 0; i < count; ++i) {
        out[i * 2] = static_cast<std::uint8_t>(text[i]);
        out[i * 2 + 1] = value;
    }
    TerminalRenderer::noteStores();
}

void drawBar(int percent) {
    // Percentages outside 0 to 100 are held to the bar's ends rather than drawn past it.
    int thirds = percent * kBarCells * kThirdsPerCell / 100;
    if (thirds < 0) thirds = 0;
    if (thirds > kBarCells * kThirdsPerCell) thirds = kBarCells * kThirdsPerCell;
    const char* set = displayClass == DisplayClass::Ega ? kBarGlyphsEga : kBarGlyphsVga;
    char bar[kBarCells + 1];
    std::memset(bar, ' ', kBarCells);
    bar[kBarCells] = '\0';
    int full = thirds / kThirdsPerCell;
    std::memset(bar, set[kThirdsPerCell], static_cast<std::size_t>(full));
    if (thirds % kThirdsPerCell > 0) bar[full] = set[thirds % kThirdsPerCell];
    putText(bar, PanelLayout::kBarColumn, PanelLayout::kBarRow, ColourScheme::kBar);
}

// The spinner steps at most once a clock tick (a tick is about 0.055 s). Rotate shows
// its four shapes on steps 1 to 4; Flash shows its first shape on step 5 and its second
// on step 10, then starts over.
constexpr double kSpinMinimumSeconds = 0.03;
constexpr int kRotateSteps = 4;
constexpr int kFlashFirstStep = 5;
constexpr int kFlashSecondStep = 10;

void spin(SpinStyle style, int column, int row, int attribute) {
    if (!fullScreen()) return;
    if (style == SpinStyle::Erase) {
        putText("  ", column, row, attribute);
        spinStep = 0;
        return;
    }
    std::uint32_t now = Clock::ticks();
    // At most one step per clock tick, however often it is called.
    if ((now - spinLastTick) / Clock::kTicksPerSecond <= kSpinMinimumSeconds) return;
    spinLastTick = now;
    ++spinStep;
    char cells[3] = {0, 0, 0};
    if (style == SpinStyle::Rotate) {
        if (spinStep >= 1 && spinStep <= kRotateSteps) {
            cells[0] = static_cast<char>(GlyphCode::kRotateLeft + spinStep - 1);
            cells[1] = static_cast<char>(GlyphCode::kRotateRight + spinStep - 1);
        }
        if (spinStep >= kRotateSteps) spinStep = 0;
    } else if (style == SpinStyle::Flash) {
        if (spinStep == kFlashFirstStep) {
            cells[0] = static_cast<char>(GlyphCode::kFlashFirstLeft);
            cells[1] = static_cast<char>(GlyphCode::kFlashFirstRight);
        } else if (spinStep == kFlashSecondStep) {
            cells[0] = static_cast<char>(GlyphCode::kFlashSecondLeft);
            cells[1] = static_cast<char>(GlyphCode::kFlashSecondRight);
        }
        if (spinStep >= kFlashSecondStep) spinStep = 0;
    }
    if (cells[0] != 0) putText(cells, column, row, attribute);
}

void drawKeyHelp() {
    // Each word follows the one before it.
    struct Word {
        const char* text;
        int attribute;
    };
    constexpr Word kWords[] = {{"  ESC ", ColourScheme::kKeyName}, {"exit ", ColourScheme::kHeader},
                               {" ENTER ", ColourScheme::kKeyName}, {"skip ", ColourScheme::kHeader},
                               {" SPACE ", ColourScheme::kKeyName}, {"pause  ", ColourScheme::kHeader}};
    int column = PanelLayout::kKeyHelpColumn;
    for (const Word& word : kWords) {
        putText(word.text, column, PanelLayout::kKeyRow, word.attribute);
        column += static_cast<int>(std::strlen(word.text));
    }
}

void setBlinking(std::uint8_t on) {
    if (!fullScreen()) return;
    VideoBios::setBlinking(on);
}

void loadGlyphs(const std::uint8_t* table, int byteCount) {
    if (!fullScreen()) return;
    VideoBios::loadUserFont(table, byteCount / Glyphs::kLines, Glyphs::kFirstCode, 0, Glyphs::kLines, standInsFor(table));
}

}  // namespace StatusScreen
