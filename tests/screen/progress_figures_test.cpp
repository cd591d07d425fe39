// The percentages the user sees: within 0 to 100, also for a VOC file whose header
// points its data past the end of the file (the driver's position is then beyond the
// file's length; the run ends at once, so only the plain line's final figure shows it),
// and in plain mode each figure written once, piped or on a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "pty_session.h"
#include "run_program.h"
#include "tests/support/voc_builder.h"

namespace {

// A VOC header whose data offset (0x1000) lies far beyond the 128 bytes of the file.
std::string vocWithDataPastItsEnd() {
    std::string samples;
    for (int i = 0; i < 100; ++i) samples += static_cast<char>(0x80 + i % 20);
    return Voc::header(0x1000) + Voc::sound(samples, 0, 0xa6) + Voc::terminator;
}

void expectFiguresWithinBounds(const std::string& shown) {
    static const std::regex figure("\\[(-?[0-9]+)%\\]");
    int figures = 0;
    for (std::sregex_iterator it(shown.begin(), shown.end(), figure), end; it != end; ++it) {
        int percent = std::stoi((*it)[1]);
        EXPECT_GE(percent, 0) << it->str();
        EXPECT_LE(percent, 100) << it->str();
        ++figures;
    }
    EXPECT_GT(figures, 0) << "no figure was shown";
}

TEST(ProgressFigures, StayWithinZeroAndAHundredForDataPastTheEnd) {
    TempDir directory;
    writeFile(directory / "past.voc", vocWithDataPastItsEnd());
    const std::vector<std::string> arguments = {"past.voc", "/nopr", "/playi", "/nopause"};

    RunResult plain = runKlaron(arguments, {.directory = directory.path(), .environment = {"KLARON_AUDIO=silent"}});
    EXPECT_EQ(plain.status, 0) << plain.output;
    expectFiguresWithinBounds(plain.output);
}

// A flat file of many chunks, most of which leave the figure as it was. What the run
// shows is what a figure before every chunk showed, with each repeat left out: on a
// terminal each figure overwrites the last (the cursor saved and put back around it),
// piped they follow each other.
TEST(ProgressFigures, EachFigureIsWrittenOnceInPlainMode) {
    constexpr std::int64_t kHeader = 32, kChunk = 32768, kChunks = 250;
    const std::int64_t length = kHeader + kChunks * kChunk - 1000;  // the last chunk short
    std::vector<int> figures;  // shown before each chunk, then once at the end
    for (std::int64_t position = kHeader; position < length; position += kChunk) {
        figures.push_back(static_cast<int>(position * 100 / length));
    }
    figures.push_back(100);
    std::string piped, onTerminal;
    int last = -1;
    for (int figure : figures) {
        if (figure == last) continue;
        last = figure;
        const std::string text = "[" + std::to_string(figure) + "%]";
        piped += text;
        onTerminal += "\x1b" "7" + text + "\x1b" "8";
    }
    ASSERT_EQ(last, 100);
    ASSERT_LT(figures.size(), 300u);
    ASSERT_GT(figures.size(), 200u);  // many repeats to leave out

    TempDir directory;
    std::string content(static_cast<std::size_t>(length), '\x80');
    content.replace(0, kHeader, std::string(kHeader, 'H'));
    writeFile(directory / "song.dat", content);
    const std::vector<std::string> arguments = {"song.dat", "out", "/o", "/noplay", "/nofancy"};

    RunResult pipe = runKlaron(arguments, {.directory = directory.path()});
    EXPECT_EQ(pipe.status, 0) << pipe.output;
    EXPECT_NE(pipe.output.find("Processing output file: OUT.SND " + piped + "      \n"), std::string::npos)
        << pipe.output;

    TerminalDescription xterm{true, "xterm", nullptr, false, 80, 25};
    Terminal::readTerminfo(xterm);
    if (!xterm.known || !xterm.cursorSaving) GTEST_SKIP() << "skipped: no terminfo entry for xterm with sc/rc here";
    PtyRun terminal = runOnTerminal(arguments, directory.path(), {}, {"TERM=xterm"});
    EXPECT_EQ(terminal.status, 0) << terminal.screen;
    EXPECT_NE(terminal.screen.find("Processing output file: OUT.SND " + onTerminal + "      \r\n"), std::string::npos)
        << testing::PrintToString(terminal.screen);
}

}  // namespace
