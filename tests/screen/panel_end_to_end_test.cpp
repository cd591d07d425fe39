// The real program on a pseudo-terminal of 80x25 that says it has 256 colours: the panel
// goes up on the alternate screen, the file is processed, and whichever way the run ends
// the user's screen and terminal modes come back as they were.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "run_program.h"
#include "tests/support/wav_reader.h"

namespace {

constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";

enum class Ending {
    Completes,       // runs to its end unattended
    KeyAtPause,      // waits at the final pause until a key comes
    EscAtStart,      // ESC is waiting before processing starts
    SigintAtPause,   // interrupted while it waits at the final pause
};

PtyRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory, Ending ending,
                     const std::vector<std::string>& environment = {}) {
    return ::runOnTerminal(
        arguments, directory,
        [ending](int master, pid_t child, std::string& screen) {
            // A key typed at once waits in the terminal's queue for the program's first look.
            if (ending == Ending::EscAtStart) {
                [[maybe_unused]] ssize_t ignored = write(master, "\x1b", 1);
            }
            if (ending == Ending::KeyAtPause || ending == Ending::SigintAtPause) {
                EXPECT_TRUE(readUntil(master, screen, "continue")) << screen;
                // Give the terminal time to show it, as a person would.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (ending == Ending::KeyAtPause) {
                    [[maybe_unused]] ssize_t ignored = write(master, "x", 1);
                } else {
                    kill(child, SIGINT);
                }
            }
        },
        environment);
}

// A flat file: a 32-byte header, ten blocks of the default 201 samples inside the hiss
// band, then one loud block. 2010 of its 2243 bytes change: 89 percent.
std::string fixture() { return std::string(32, 'H') + std::string(201 * 10, '\x82') + std::string(201, '\xFA'); }
std::string cleaned() { return std::string(32, 'H') + std::string(201 * 10, '\x80') + std::string(201, '\xFA'); }

void expectScreenPutBack(const PtyRun& run) {
    std::size_t entered = run.screen.find(kEnterAlternate);
    ASSERT_NE(entered, std::string::npos) << "the panel never went up";
    std::size_t left = run.screen.rfind(kLeaveAlternate);
    ASSERT_NE(left, std::string::npos) << "the alternate screen was never left";
    EXPECT_GT(left, run.screen.rfind(kEnterAlternate));
    // The cursor is visible again once the screen is left.
    EXPECT_NE(run.screen.find("\x1b[?25h", left - 8), std::string::npos);
    EXPECT_TRUE(sameModes(run.before, run.after)) << "terminal modes differ after the run";
}

TEST(PanelEndToEnd, ProcessesWithThePanelUpAndLeavesTheTerminalAsItWas) {
    for (Ending ending : {Ending::Completes, Ending::KeyAtPause}) {
        SCOPED_TRACE(ending == Ending::Completes ? "unattended" : "pause");
        TempDir directory;
        writeFile(directory / "song.raw", fixture());
        std::vector<std::string> arguments = {"song.raw", "clean.snd", "/o",
                                              ending == Ending::KeyAtPause ? "/pause" : "/nopause"};
        PtyRun run = runOnTerminal(arguments, directory.path(), ending);
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(readFile(directory / "clean.snd"), cleaned());
        expectScreenPutBack(run);
        // The panel as the terminal received it: names, title, figures.
        for (const char* shown : {"HISS REDUCTION", "Input file:", "song.raw", "clean.snd", "Changes: 2010 samples  [89%]"}) {
            EXPECT_NE(run.screen.find(shown), std::string::npos) << shown;
        }
    }
}

TEST(PanelEndToEnd, EscAndSigintTakeThePanelDownAndLeaveNoOutput) {
    for (Ending ending : {Ending::EscAtStart, Ending::SigintAtPause}) {
        SCOPED_TRACE(ending == Ending::EscAtStart ? "ESC" : "SIGINT");
        TempDir directory;
        writeFile(directory / "song.raw", fixture());
        PtyRun run = runOnTerminal({"song.raw", "clean.snd", "/o", "/pause"}, directory.path(), ending);
        if (ending == Ending::EscAtStart) {
            EXPECT_EQ(run.status, 13) << run.screen;
        } else {
            EXPECT_EQ(run.signal, SIGINT) << run.screen;
        }
        EXPECT_FALSE(exists(directory / "clean.snd"));
        EXPECT_EQ(readFile(directory / "song.raw"), fixture());
        expectScreenPutBack(run);
        // Nothing is printed after the screen is put back.
        std::size_t left = run.screen.rfind(kLeaveAlternate);
        EXPECT_EQ(run.screen.find("Error", left), std::string::npos);
    }
}

// The sample bytes of a one-block VOC file or of a WAV capture.
std::string vocSamples(const std::string& bytes) { return bytes.substr(32, bytes.size() - 33); }
std::string wavSamples(const std::string& bytes) { return Wav::read(bytes, true).data; }

TEST(PanelEndToEnd, FullDefaultJobOnTheDemoPlaysBothFilesAndWaitsForAKey) {
    TempDir directory;
    const std::string demo = readFile(KLARON_SOURCE_DIR "/demo/speech.voc");
    writeFile(directory / "speech.voc", demo);
    PtyRun run = runOnTerminal({"speech.voc", "clean"}, directory.path(), Ending::KeyAtPause,
                               {"KLARON_CAPTURE_WAV=" + (directory / "heard.wav")});
    EXPECT_EQ(run.status, 0) << run.screen;
    expectScreenPutBack(run);
    const std::string output = readFile(directory / "clean.voc");
    ASSERT_EQ(output.size(), demo.size());
    EXPECT_TRUE(wavSamples(readFile(directory / "heard.wav")) == vocSamples(demo)) << "the input was heard whole";
    EXPECT_TRUE(wavSamples(readFile(directory / "heard-2.wav")) == vocSamples(output)) << "then the output";
    EXPECT_TRUE(vocSamples(output) != vocSamples(demo));
    for (const char* shown : {"Playing:", "Frequency: 10989 Hertz", "Elapsed:", "continue"}) {
        EXPECT_NE(run.screen.find(shown), std::string::npos) << shown;
    }
}

}  // namespace
