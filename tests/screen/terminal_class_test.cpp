// TERM, COLORTERM and NO_COLOR as a user sets them, against the display class that
// terminfo's entry for the terminal leads to and the first bytes the real program sends
// to a pseudo-terminal of 80x25 with that environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_screen.h"
#include "platform/terminal.h"
#include "platform/video_adapter.h"
#include "pty_session.h"
#include "run_program.h"
#include "screen/display.h"
#include "tests/support/reset.h"

namespace {

constexpr const char* kUnknownTerm = "klaron-no-such-terminal";
const std::string kPanelFirst = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
const std::string kPlainFirst = "\r\nKlaron 1.3";       // the banner, on a terminal's line ends

struct TermCase {
    const char* term;
    const char* colorTerm;  // nullptr: unset
    bool noColor;
    DisplayClass displayClass;
    std::string firstBytes;
    std::vector<std::string> sent;     // somewhere in what the terminal received
    std::vector<std::string> notSent;  // nowhere in it
};

const std::string kSave = "\x1b" "7", kEsc = "\x1b";
const std::string k256 = "38;5;", kDirect = "38;2;";

const TermCase kCases[] = {
    {"xterm-256color", nullptr, false, DisplayClass::Vga, kPanelFirst, {k256}, {kDirect}},
    {"xterm-256color", "truecolor", false, DisplayClass::Vga, kPanelFirst, {kDirect}, {k256}},
    {"xterm-256color", "truecolor", true, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    {"xterm", nullptr, false, DisplayClass::Ega, kPanelFirst, {"\x1b[0;3"}, {k256, kDirect}},
    {"xterm", "24bit", false, DisplayClass::Vga, kPanelFirst, {kDirect}, {k256}},
    {"xterm", nullptr, true, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    // No colours: never a colour code, whatever COLORTERM says.
    {"vt100", nullptr, false, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    {"vt100", "truecolor", false, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    // The console has colours but no alternate screen to give the user's screen back.
    {"linux", nullptr, false, DisplayClass::Other, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    {"linux", nullptr, true, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    {"screen-256color", nullptr, false, DisplayClass::Vga, kPanelFirst, {k256}, {kDirect}},
    {"screen-256color", "truecolor", false, DisplayClass::Vga, kPanelFirst, {kDirect}, {k256}},
    {"screen-256color", nullptr, true, DisplayClass::Monochrome, kPlainFirst, {kSave}, {"\x1b[?1049h", "38;"}},
    // No cursor addressing, or no entry at all: plain lines without a single sequence.
    {"dumb", nullptr, false, DisplayClass::Other, kPlainFirst, {"[100%]"}, {kEsc}},
    {"dumb", "truecolor", true, DisplayClass::Other, kPlainFirst, {"[100%]"}, {kEsc}},
    {kUnknownTerm, nullptr, false, DisplayClass::Other, kPlainFirst, {"[100%]"}, {kEsc}},
    {kUnknownTerm, "24bit", false, DisplayClass::Other, kPlainFirst, {"[100%]"}, {kEsc}},
};

std::string describeCase(const TermCase& row) {
    return std::string("TERM=") + row.term + " COLORTERM=" + (row.colorTerm ? row.colorTerm : "(unset)") +
           (row.noColor ? " NO_COLOR=1" : "");
}

TEST(TerminalClass, TerminfoDecidesTheClassAndTheFirstBytesSent) {
    TerminalDescription probe{true, "xterm-256color", nullptr, false, 80, 25};
    Terminal::readTerminfo(probe);
    if (!probe.known) GTEST_SKIP() << "skipped: no terminfo entry for xterm-256color on this machine";

    TempDir directory;
    // A flat file with a 32-byte header: processed at once, no playback.
    writeFile(directory / "song.raw", std::string(32, 'H') + std::string(4000, '\x82'));
    for (const TermCase& row : kCases) {
        SCOPED_TRACE(describeCase(row));
        TerminalDescription terminal{true, row.term, row.colorTerm, row.noColor, 80, 25};
        Terminal::readTerminfo(terminal);
        Terminal::setFake(&terminal);
        VideoAdapter::powerOn();
        Display::init();
        EXPECT_EQ(displayClass, row.displayClass);

        std::vector<std::string> environment = {std::string("TERM=") + row.term};
        if (row.colorTerm) environment.push_back(std::string("COLORTERM=") + row.colorTerm);
        if (row.noColor) environment.push_back("NO_COLOR=1");
        PtyRun run = runOnTerminal({"song.raw", "clean.snd", "/o", "/nopause"}, directory.path(), {}, environment);
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(run.screen.substr(0, row.firstBytes.size()), row.firstBytes);
        for (const std::string& sent : row.sent) EXPECT_NE(run.screen.find(sent), std::string::npos) << sent;
        for (const std::string& notSent : row.notSent) {
            EXPECT_EQ(run.screen.find(notSent), std::string::npos) << testing::PrintToString(notSent);
        }
        EXPECT_TRUE(sameModes(run.before, run.after));
    }
    Terminal::setFake(nullptr);
    VideoAdapter::powerOn();
    Reset::screen();
}

}  // namespace
