// The real program on a pseudo-terminal of 80x25 that says it has 256 colours: the panel
// goes up on the alternate screen, the file is processed, and whichever way the run ends
// the user's screen and terminal modes come back as they were.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";

enum class Ending {
    Completes,       // runs to its end unattended
    KeyAtPause,      // waits at the final pause until a key comes
    EscAtStart,      // ESC is waiting before processing starts
    SigintAtPause,   // interrupted while it waits at the final pause
};

struct PtyRun {
    int status = -1;
    int signal = 0;
    std::string screen;  // every byte the program sent to the terminal
    termios before{}, after{};
};

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Appends what the program has sent within waitMs; false when nothing came.
bool readSome(int master, std::string& screen, int waitMs) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool readUntil(int master, std::string& screen, const char* text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        readSome(master, screen, 20);
    }
    return true;
}

// Reads until the program has ended and everything it sent is in; false if it does not end.
bool readToEnd(int master, pid_t child, std::string& screen, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        readSome(master, screen, 20);
    }
    while (readSome(master, screen, 50)) {
    }
    return true;
}

PtyRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory, Ending ending,
                     const std::vector<std::string>& environment = {}) {
    PtyRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    tcgetattr(slave, &run.before);
    // A key typed before the program starts waits in the terminal's queue for it.
    if (ending == Ending::EscAtStart) {
        [[maybe_unused]] ssize_t ignored = write(master, "\x1b", 1);
    }
    pid_t child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLORTERM");
        unsetenv("NO_COLOR");
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv{const_cast<char*>(KLARON_BINARY)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(KLARON_BINARY, argv.data());
        _exit(127);
    }
    // The slave stays open here, so the modes can be read after the program has gone.
    int status = 0;
    if (ending == Ending::KeyAtPause || ending == Ending::SigintAtPause) {
        EXPECT_TRUE(readUntil(master, run.screen, "continue")) << run.screen;
        // Give the terminal time to show it, as a person would.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ending == Ending::KeyAtPause) {
            [[maybe_unused]] ssize_t ignored = write(master, "x", 1);
        } else {
            kill(child, SIGINT);
        }
    }
    if (!readToEnd(master, child, run.screen, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    tcgetattr(slave, &run.after);
    close(slave);
    close(master);
    return run;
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
std::string wavSamples(const std::string& bytes) { return bytes.size() < 44 ? "" : bytes.substr(44); }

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
