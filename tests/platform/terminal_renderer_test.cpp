#include "platform/terminal_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/terminal_renderer.h"
#include "platform/video_adapter.h"
#include "platform/video_bios.h"
#include "screen/fake_screen.h"
#include "screen/glyphs.h"
#include "screen/status_screen.h"

namespace {

using TerminalFrame::Look;

std::vector<Look> captured() {
    std::vector<Look> looks(VideoAdapter::kCells);
    TerminalFrame::capture(looks.data());
    return looks;
}

// The two screens every colour depth renders: a blank one, then one with a few cells
// written, blinking off as under the panel.
struct TwoScreens {
    std::vector<Look> before, after;
};

TwoScreens twoScreens() {
    TwoScreens screens;
    VideoBios::setBlinking(0);
    screens.before = captured();
    StatusScreen::putText("AB", 1, 1, 0x1E);      // yellow on blue
    StatusScreen::putText("C", 80, 1, 0x1E);      // same colours: no new colour code
    StatusScreen::putText("\xC4\xA4", 1, 2, 0x8C);  // light red on dark grey, bright background
    StatusScreen::putText("x", 5, 25, 0x07);      // light grey on black: the terminal's background
    screens.after = captured();
    return screens;
}

TEST(TerminalRendererFrame, SendsTheChangedCellsInTheTerminalsColours) {
    struct Case {
        TerminalColours colours;
        const char* bytes;
    };
    const Case cases[] = {
        {TerminalColours::TrueColour,
         "\x1b[1;1H\x1b[0;38;2;255;255;85;48;2;0;0;170mAB\x1b[1;80HC"
         "\x1b[2;1H\x1b[0;38;2;255;85;85;48;2;85;85;85m─ñ"
         "\x1b[25;5H\x1b[0;38;2;170;170;170mx"},
        {TerminalColours::Palette256,
         "\x1b[1;1H\x1b[0;38;5;227;48;5;19mAB\x1b[1;80HC"
         "\x1b[2;1H\x1b[0;38;5;203;48;5;240m─ñ"
         "\x1b[25;5H\x1b[0;38;5;248mx"},
        {TerminalColours::Sixteen,
         "\x1b[1;1H\x1b[0;93;44mAB\x1b[1;80HC"
         "\x1b[2;1H\x1b[0;91;100m─ñ"
         "\x1b[25;5H\x1b[0;37mx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.colours));
        FakeScreen screen(c.colours);
        TwoScreens screens = twoScreens();
        std::string bytes;
        TerminalFrame::frame(screens.before.data(), screens.after.data(), c.colours, bytes);
        EXPECT_EQ(bytes, c.bytes);
        bytes.clear();
        TerminalFrame::frame(screens.after.data(), screens.after.data(), c.colours, bytes);
        EXPECT_EQ(bytes, "") << "an unchanged screen sends nothing";
    }
}

TEST(TerminalRendererFrame, NeverSendsACellPastTheWindowsEdge) {
    FakeScreen screen(TerminalColours::Sixteen);
    TwoScreens screens = twoScreens();
    std::string bytes;
    // 79x24: column 80 and row 25 are off the window; "AB" and row 2 fit.
    TerminalFrame::frame(screens.before.data(), screens.after.data(), TerminalColours::Sixteen, bytes, 79, 24);
    EXPECT_EQ(bytes, "\x1b[1;1H\x1b[0;93;44mAB\x1b[2;1H\x1b[0;91;100m─ñ");
    // One column and two rows: only the first cell of each row.
    bytes.clear();
    TerminalFrame::frame(screens.before.data(), screens.after.data(), TerminalColours::Sixteen, bytes, 1, 2);
    EXPECT_EQ(bytes, "\x1b[1;1H\x1b[0;93;44mA\x1b[2;1H\x1b[0;91;100m─");
}

TEST(TerminalRendererFrame, ShowsLoadedShapesByTheirStandInsAndBlinkingAsBlink) {
    FakeScreen screen(TerminalColours::Palette256);
    StatusScreen::putText("\xA4\xA0", 1, 1, 0xE0);
    std::vector<Look> standard = captured();
    VideoBios::loadUserFont(redefinedGlyphs.data(), 41, 0x80, 0, 16, redefinedStandIns.data());
    std::vector<Look> redefined = captured();
    std::string bytes;
    // Blinking is on: bit 7 blinks, the background is the dark half of the palette.
    TerminalFrame::frame(standard.data(), redefined.data(), TerminalColours::Palette256, bytes);
    EXPECT_EQ(bytes, "\x1b[1;1H\x1b[0;5;38;5;16;48;5;130m■◖");
    bytes.clear();
    VideoBios::setBlinking(0);
    std::vector<Look> bright = captured();
    TerminalFrame::frame(redefined.data(), bright.data(), TerminalColours::Palette256, bytes);
    EXPECT_EQ(bytes, "\x1b[1;1H\x1b[0;38;5;16;48;5;227m■◖");
}

TEST(TerminalRenderer, EntersTheAlternateScreenAndLeavesItOnce) {
    FakeScreen screen(TerminalColours::Palette256);
    TerminalRenderer::open();
    StatusScreen::putText("Hello", 3, 2, 0x70);
    TerminalRenderer::refresh();
    TerminalRenderer::close();
    TerminalRenderer::close();
    TerminalRenderer::refresh();
    const std::string enter = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    const std::string leave = "\x1b[0m\x1b[?25h\x1b[?1049l";
    ASSERT_GE(screen.bytes.size(), enter.size() + leave.size());
    EXPECT_EQ(screen.bytes.substr(0, enter.size()), enter);
    EXPECT_EQ(screen.bytes.substr(screen.bytes.size() - leave.size()), leave);
    EXPECT_EQ(screen.bytes.find(leave), screen.bytes.size() - leave.size());
    EXPECT_NE(screen.bytes.find("\x1b[2;3H\x1b[0;38;5;16;48;5;248mHello"), std::string::npos) << screen.bytes;
}

// A program that writes all the time is painted on the frame clock, not per write.
TEST(TerminalRenderer, PaintsAtMostAboutTwentyFiveFramesASecond) {
    FakeScreen screen(TerminalColours::Palette256);
    TerminalRenderer::open();
    auto start = std::chrono::steady_clock::now();
    long writes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        StatusScreen::putText(writes % 2 == 0 ? "a" : "b", 10, 10, 0x70);
        ++writes;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    TerminalRenderer::close();
    // Every paint redraws the cell, as it changed since the last one.
    long paints = 0;
    for (std::size_t at = screen.bytes.find("\x1b[10;10H"); at != std::string::npos;
         at = screen.bytes.find("\x1b[10;10H", at + 1)) {
        ++paints;
    }
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, elapsed.count() / 40 + 2) << writes << " writes";
    EXPECT_GT(writes, 1000);
}

}  // namespace
