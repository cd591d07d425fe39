/*
 * Checks how a terminal description decides the colour level, the display class and the text
 * segment. Each row is a description built by hand. Terminal::colours is asked first. Then the row
 * is installed as the fake terminal, the adapter is powered on and Display::init is run. After
 * that, the displayClass and videoSegment globals and a fresh Display::detectClass must all match
 * the row. The fake and the screen state are reset at the end for the tests that follow.
 */
#include "screen/display.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_screen.h"
#include "platform/terminal.h"
#include "platform/video_adapter.h"
#include "tests/support/reset.h"

namespace {

struct DetectionCase {
    const char* name;
    TerminalDescription terminal;
    TerminalColours colours;
    DisplayClass displayClass;
    std::uint16_t segment;
};

// Rows of the Monochrome class expect kMono; every other row, including the one that is not a
// terminal, expects kColour.
constexpr std::uint16_t kColour = 0xB800;
constexpr std::uint16_t kMono = 0xB000;

// What terminfo says of the terminals below, filled in by hand so that the decision is
// tested apart from the entries a machine has installed (terminal_class_test.cpp asks
// the real ones).
TerminalDescription described(bool isTerminal, const char* term, const char* colorTerm, bool noColor, int columns,
                              int rows, int colourCount, bool alternateScreen = true) {
    // known holds for any TERM except a null, empty or "unknown" one. Cursor addressing holds for
    // any known TERM except "dumb", so the "dumb" row is known yet has no cursor addressing.
    TerminalDescription terminal{isTerminal, term, colorTerm, noColor, columns, rows};
    terminal.known = term != nullptr && term[0] != '\0' && std::string(term) != "unknown";
    terminal.colourCount = colourCount;
    terminal.cursorAddressing = std::string(term ? term : "") != "dumb" && terminal.known;
    terminal.alternateScreen = alternateScreen;
    return terminal;
}

TerminalDescription inBackground(TerminalDescription terminal) {
    terminal.foreground = false;
    return terminal;
}

// Not a terminal, no usable TERM, no cursor addressing and a background job each give Other. So
// does a window under 80 columns or 7 rows, and that wins even over NO_COLOR. NO_COLOR, or 0 or 2
// colours, give Monochrome, even with truecolor. 8, 16 and 88 colours give Sixteen, and 256 gives
// Palette256. COLORTERM of truecolor or 24bit, or a direct colour entry, give TrueColour, while
// COLORTERM "yes" is ignored. A missing alternate screen does not change the class.
const DetectionCase kDetectionCases[] = {
    {"not a terminal", described(false, "xterm-256color", "truecolor", false, 80, 25, 256), TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM unset", described(true, nullptr, nullptr, false, 80, 25, 0), TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM empty", described(true, "", nullptr, false, 80, 25, 0), TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM unknown", described(true, "unknown", "truecolor", false, 80, 25, 0), TerminalColours::None, DisplayClass::Other, kColour},
    {"no cursor addressing", described(true, "dumb", "truecolor", false, 80, 25, 0), TerminalColours::None, DisplayClass::Other, kColour},
    {"background job", inBackground(described(true, "xterm-256color", nullptr, false, 80, 25, 256)), TerminalColours::None, DisplayClass::Other, kColour},
    {"79 columns", described(true, "xterm-256color", nullptr, false, 79, 50, 256), TerminalColours::None, DisplayClass::Other, kColour},
    {"6 rows", described(true, "xterm-256color", nullptr, false, 132, 6, 256), TerminalColours::None, DisplayClass::Other, kColour},
    {"80x7", described(true, "xterm-256color", nullptr, false, 80, 7, 256), TerminalColours::Palette256, DisplayClass::Vga, kColour},
    {"too small beats NO_COLOR", described(true, "xterm", nullptr, true, 80, 6, 8), TerminalColours::None, DisplayClass::Other, kColour},
    {"NO_COLOR", described(true, "xterm-256color", "truecolor", true, 80, 25, 256), TerminalColours::Monochrome, DisplayClass::Monochrome, kMono},
    {"no colours", described(true, "vt100", nullptr, false, 80, 25, 0, false), TerminalColours::Monochrome, DisplayClass::Monochrome, kMono},
    {"two colours", described(true, "mono", nullptr, false, 80, 25, 2), TerminalColours::Monochrome, DisplayClass::Monochrome, kMono},
    {"colours, no alternate screen", described(true, "linux", nullptr, false, 160, 64, 8, false), TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"8 colours", described(true, "xterm", nullptr, false, 80, 25, 8), TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"16 colours", described(true, "xterm-16color", nullptr, false, 80, 25, 16), TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"COLORTERM other", described(true, "xterm", "yes", false, 80, 25, 8), TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"256 colours", described(true, "xterm-256color", nullptr, false, 80, 25, 256), TerminalColours::Palette256, DisplayClass::Vga, kColour},
    {"88 colours", described(true, "xterm-88color", nullptr, false, 80, 25, 88), TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"truecolor", described(true, "xterm-256color", "truecolor", false, 80, 25, 256), TerminalColours::TrueColour, DisplayClass::Vga, kColour},
    {"24bit", described(true, "xterm", "24bit", false, 80, 25, 8), TerminalColours::TrueColour, DisplayClass::Vga, kColour},
    {"direct colour entry", described(true, "xterm-direct", nullptr, false, 80, 25, 1 << 24), TerminalColours::TrueColour, DisplayClass::Vga, kColour},
};

TEST(DisplayDetection, FollowsTheTerminalOnStandardOutput) {
    for (const DetectionCase& row : kDetectionCases) {
        SCOPED_TRACE(row.name);
        // The colour level depends on the description alone, so it is checked before the row is
        // installed.
        EXPECT_EQ(Terminal::colours(row.terminal), row.colours);
        Terminal::setFake(&row.terminal);
        VideoAdapter::powerOn();
        Display::init();
        EXPECT_EQ(displayClass, row.displayClass);
        // Both the class Display::init stored and a new detection must match the row.
        EXPECT_EQ(Display::detectClass(), row.displayClass);
        EXPECT_EQ(videoSegment, row.segment);
        // The panel can write only where the adapter's memory is.
        EXPECT_NE(VideoAdapter::memoryAt(videoSegment), nullptr);
    }
    // Without this, the last row's terminal and adapter state would stay in force for later tests.
    Terminal::setFake(nullptr);
    VideoAdapter::powerOn();
    Reset::screen();
}

}  // namespace
