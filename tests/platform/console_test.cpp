// Names on the console: on a terminal their control characters show as '?', so a file
// name can neither retitle the window nor clear the screen; to a pipe they go out as
// they are.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "run_program.h"
#include "tests/screen/pty_session.h"
#include "tests/support/voc_builder.h"

namespace {

TEST(ConsoleNames, OnATerminalEveryControlCharacterShowsAsAQuestionMark) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain", "song.voc", "song.voc"},
        {"a window title", "a\x1b]0;pwned\x07.voc", "a?]0;pwned?.voc"},
        {"clear screen, tab, line feed, return", "\x1b[2J\t\n\r.voc", "?[2J???.voc"},
        {"DEL", "x\x7fy", "x?y"},
        {"UTF-8 letters and symbols stay", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x8e\xb5"},
        {"the C1 code points U+0080 to U+009F", "a\xc2\x80" "b\xc2\x9b" "c\xc2\x9f" "d\xc2\xa0", "a?b?c?d\xc2\xa0"},
        {"a raw C1 byte (CSI in an 8-bit terminal)", "a\x9b" "2J", "a?2J"},
        {"Latin-1 and other bytes no UTF-8 character is made of", "caf\xe9 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
         "caf? ?? ??? ????"},
        {"a character cut short at the end", "ab\xe2\x94", "ab??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Console::shownOn(c.name.c_str(), true), c.shown);
        EXPECT_EQ(Console::shownOn(c.name.c_str(), false), c.name) << "a file or pipe gets the name as it is";
    }
}

// The real program on a pseudo-terminal, in plain lines: every place a name is printed
// (the lines before and during play, the overwrite question, an error's detail, an
// option it does not know) shows the name's control bytes as '?'.
TEST(ConsoleNames, ReachAPseudoTerminalWithoutTheirControlBytes) {
    TempDir dir;
    const std::string hostile = "in\x1b]0;pwned\x07\x1b[2J.voc";
    const std::string voc = Voc::header() + Voc::sound(std::string(1600, '\x80'), 0, 131) + Voc::terminator;
    writeFile(dir / hostile, voc);
    writeFile(dir / "out\x1b[2J.voc", "older");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* shown;
    } cases[] = {
        {"processing and playing", {hostile, "new\x07.voc", "/nofancy"}, "Processing output file: NEW?.VOC"},
        {"the input played", {hostile, "new\x07.voc", "/nofancy", "/over"}, "Playing input file: IN?]0;PWNED??[2J.VOC"},
        {"the overwrite question", {hostile, "out\x1b[2J.voc", "/nofancy"}, "Overwrite OUT?[2J.VOC? (Y or [N])"},
        {"an input not found", {"gone\x1b]0;pwned\x07.voc", "/nofancy"}, "Input file not found: GONE?]0;PWNED?.VOC"},
        {"an option it does not know", {hostile, "/x\x1b[2J\x07"}, "Invalid command line option: /x?[2j?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool asked = std::string(c.shown).starts_with("Overwrite");
        PtyRun run = runOnTerminal(c.arguments, dir.path(),
                                   [asked](int master, pid_t, std::string& screen) {
                                       if (asked && readUntil(master, screen, "(Y or [N])")) {
                                           [[maybe_unused]] ssize_t ignored = write(master, "n", 1);
                                       }
                                   },
                                   {"KLARON_AUDIO=silent"});
        EXPECT_NE(run.screen.find(c.shown), std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.find("\x1b]"), std::string::npos) << "a window title was sent";
        EXPECT_EQ(run.screen.find("\x1b[2J"), std::string::npos) << "the screen was cleared";
        EXPECT_EQ(run.screen.find('\x07'), std::string::npos) << "the bell was rung";
    }
    EXPECT_EQ(readFile(dir / "out\x1b[2J.voc"), "older");
}

// To a pipe, names go out as the bytes they are: a log keeps the true name.
TEST(ConsoleNames, GoToAPipeAsTheyAre) {
    TempDir dir;
    const std::string hostile = "in\x1b]0;pwned\x07.voc";
    writeFile(dir / hostile, Voc::header() + Voc::sound(std::string(800, '\x80'), 0, 131) + Voc::terminator);
    RunResult result = runKlaron({hostile, "gone\x1b[2J.voc", "/noplay"},
                                 {.directory = dir.path(), .environment = {"KLARON_AUDIO=silent"}});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Processing output file: GONE\x1b[2J.VOC"), std::string::npos) << result.output;
}

}  // namespace
