#include "screen/display.h"

#include <gtest/gtest.h>

#include "fake_screen.h"
#include "platform/terminal.h"
#include "platform/video_adapter.h"

namespace {

struct DetectionCase {
    const char* name;
    TerminalDescription terminal;
    TerminalColours colours;
    DisplayClass displayClass;
    std::uint16_t segment;
};

constexpr std::uint16_t kColour = 0xB800;
constexpr std::uint16_t kMono = 0xB000;

const DetectionCase kDetectionCases[] = {
    {"not a terminal", {false, "xterm-256color", "truecolor", false, 80, 25}, TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM unset", {true, nullptr, nullptr, false, 80, 25}, TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM empty", {true, "", nullptr, false, 80, 25}, TerminalColours::None, DisplayClass::Other, kColour},
    {"TERM dumb", {true, "dumb", "truecolor", false, 80, 25}, TerminalColours::None, DisplayClass::Other, kColour},
    {"79 columns", {true, "xterm-256color", nullptr, false, 79, 50}, TerminalColours::None, DisplayClass::Other, kColour},
    {"24 rows", {true, "xterm-256color", nullptr, false, 132, 24}, TerminalColours::None, DisplayClass::Other, kColour},
    {"too small beats NO_COLOR", {true, "xterm", nullptr, true, 80, 24}, TerminalColours::None, DisplayClass::Other, kColour},
    {"NO_COLOR", {true, "xterm-256color", "truecolor", true, 80, 25}, TerminalColours::Monochrome, DisplayClass::Monochrome, kMono},
    {"8 colours", {true, "vt100", nullptr, false, 80, 25}, TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"16 colours", {true, "xterm", nullptr, false, 80, 25}, TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"Linux console", {true, "linux", nullptr, false, 160, 64}, TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"COLORTERM other", {true, "xterm", "yes", false, 80, 25}, TerminalColours::Sixteen, DisplayClass::Ega, kColour},
    {"256 colours", {true, "xterm-256color", nullptr, false, 80, 25}, TerminalColours::Palette256, DisplayClass::Vga, kColour},
    {"256 colours, tmux", {true, "tmux-256color", nullptr, false, 200, 60}, TerminalColours::Palette256, DisplayClass::Vga, kColour},
    {"truecolor", {true, "xterm-256color", "truecolor", false, 80, 25}, TerminalColours::TrueColour, DisplayClass::Vga, kColour},
    {"24bit", {true, "xterm", "24bit", false, 80, 25}, TerminalColours::TrueColour, DisplayClass::Vga, kColour},
    {"direct colour TERM", {true, "xterm-direct", nullptr, false, 80, 25}, TerminalColours::TrueColour, DisplayClass::Vga, kColour},
};

TEST(DisplayDetection, FollowsTheTerminalOnStandardOutput) {
    for (const DetectionCase& row : kDetectionCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Terminal::colours(row.terminal), row.colours);
        Terminal::setFake(&row.terminal);
        VideoAdapter::powerOn();
        Display::init();
        EXPECT_EQ(displayClass, row.displayClass);
        EXPECT_EQ(Display::detectClass(), row.displayClass);
        EXPECT_EQ(videoSegment, row.segment);
        // The panel can write only where the adapter's memory is.
        EXPECT_NE(VideoAdapter::memoryAt(videoSegment), nullptr);
    }
    Terminal::setFake(nullptr);
    VideoAdapter::powerOn();
    displayClass = DisplayClass::Plain;
    videoSegment = kColour;
}

}  // namespace
