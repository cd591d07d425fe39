// TERM, COLORTERM and NO_COLOR as a user sets them, against the display class that
// terminfo's entry for the terminal leads to and the first bytes the real program sends
// to a pseudo-terminal of 80x25 with that environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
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
const std::string kClearedFirst = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";  // no alternate screen: cleared
const std::string kClearedLeave = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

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
    // The console has colours but no alternate screen: the panel on a cleared screen.
    {"linux", nullptr, false, DisplayClass::Ega, kClearedFirst, {"\x1b[0;3", kClearedLeave}, {"\x1b[?1049h", k256}},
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

// Window sizes at start against the terminals people have: 80 columns and 7 rows are
// enough for the panel, the rows below the window's bottom clipped; the Linux console
// gets it on a cleared screen, which is cleared again at the end. After the panel, the
// result stays on the screen as plain mode leaves it.
TEST(TerminalClass, WindowSizeAtStartAndTheTerminalsPeopleHave) {
    TerminalDescription probe{true, "linux", nullptr, false, 80, 25};
    Terminal::readTerminfo(probe);
    if (!probe.known) GTEST_SKIP() << "skipped: no terminfo entry for linux on this machine";
    struct SizeCase {
        const char* term;
        int columns, rows;
        std::string firstBytes;
    };
    const SizeCase cases[] = {
        {"xterm-256color", 80, 24, kPanelFirst}, {"xterm-256color", 80, 7, kPanelFirst},
        {"xterm-256color", 79, 25, kPlainFirst}, {"xterm-256color", 80, 6, kPlainFirst},
        {"linux", 80, 24, kClearedFirst},        {"linux", 80, 7, kClearedFirst},
        {"linux", 79, 25, kPlainFirst},          {"linux", 80, 6, kPlainFirst},
        // No colours: plain lines at any size.
        {"vt100", 80, 24, kPlainFirst},          {"vt100", 80, 7, kPlainFirst},
        {"vt100", 79, 25, kPlainFirst},          {"vt100", 80, 6, kPlainFirst},
    };
    TempDir directory;
    const std::string samples = std::string(32, 'H') + std::string(4000, '\x82');
    writeFile(directory / "song.raw", samples);
    for (const SizeCase& row : cases) {
        SCOPED_TRACE(std::string(row.term) + " " + std::to_string(row.columns) + "x" + std::to_string(row.rows));
        PtyRun run = runOnTerminal({"song.raw", "clean.snd", "/o", "/nopause"}, directory.path(), {},
                                   {std::string("TERM=") + row.term}, row.columns, row.rows);
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(run.screen.substr(0, row.firstBytes.size()), row.firstBytes) << testing::PrintToString(run.screen.substr(0, 40));
        EXPECT_TRUE(sameModes(run.before, run.after));
        if (row.firstBytes == kPlainFirst) {
            EXPECT_NE(run.screen.find("[100%]"), std::string::npos);
            continue;
        }
        // Never a cell below the window's bottom row.
        for (int below = row.rows + 1; below <= 25; ++below) {
            EXPECT_EQ(run.screen.find("\x1b[" + std::to_string(below) + ";"), std::string::npos) << "row " << below;
        }
        const std::string leave = row.firstBytes == kPanelFirst ? "\x1b[?1049l" : kClearedLeave;
        const std::size_t down = run.screen.rfind(leave);
        ASSERT_NE(down, std::string::npos) << "the panel never came down";
        // The result, without progress figures, after the panel is down.
        const std::string after = run.screen.substr(down + leave.size());
        EXPECT_TRUE(std::regex_match(after, std::regex("Processing output file: clean\\.snd\r\n"
                                                       "Reduction changes: [0-9]+ samples, affecting [0-9]+% of file\r\n")))
            << testing::PrintToString(after);
    }
}

// The result lines follow only a run that ended normally: not ESC, not an error.
TEST(TerminalClass, NoResultLinesAfterEscOrAnError) {
    TempDir directory;
    writeFile(directory / "song.raw", std::string(32, 'H') + std::string(4000, '\x82'));
    writeFile(directory / "song.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
    // ESC while the input plays (ESC at the final pause only goes on).
    writeFile(directory / "speech.voc", readFile(KLARON_SOURCE_DIR "/demo/speech.voc"));
    PtyRun escaped = runOnTerminal({"speech.voc", "clean.voc", "/o", "/playi", "/nopause"}, directory.path(),
                                   [](int master, pid_t, std::string& screen) {
                                       readUntil(master, screen, "Playing:");
                                       [[maybe_unused]] ssize_t sent = write(master, "\x1b", 1);
                                   },
                                   {"KLARON_AUDIO=silent"});
    EXPECT_EQ(escaped.status, 13) << escaped.screen;
    EXPECT_EQ(escaped.screen.find("Reduction changes"), std::string::npos);
    EXPECT_EQ(escaped.screen.find("Processing output file"), std::string::npos);
    PtyRun failed = runOnTerminal({"song.wav", "clean.wav", "/o", "/nopause"}, directory.path());
    EXPECT_EQ(failed.status, 14) << failed.screen;
    EXPECT_NE(failed.screen.find("Error #14"), std::string::npos);
    EXPECT_EQ(failed.screen.find("Reduction changes"), std::string::npos);
}

}  // namespace
