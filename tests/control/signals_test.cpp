// SIGINT, SIGTERM and SIGHUP take the ESC way out: nothing printed, no output of this run
// left behind, then the process ends by the signal itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "run_program.h"
#include "tests/samples/sample_test_support.h"
#include "tests/screen/pty_session.h"

namespace {

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A VOC that plays for the given seconds at 8 kHz.
std::string playingVoc(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 8000);
    return Voc::header() + Voc::sound(hissWithSpikes(n, {n / 4, n / 2}), 0, 131) + Voc::terminator;
}

// How a run given a full pipe as standard output ended after a signal.
struct PipeEnd {
    int signal = 0;          // the signal that ended it, 0 if none did
    double seconds = 99;     // from the signal to the end
};

// Runs klaron with standard output a pipe filled to the brim that nobody reads (a reader
// that stopped, `| less` left alone) and sends it the signal after afterMs.
PipeEnd endWithFullPipe(const std::vector<std::string>& arguments, const std::string& directory, int signal,
                        int afterMs) {
    int out[2];
    if (pipe(out) != 0) return {};
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string filler(65536, 'x');
    while (write(out[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(out[1], F_SETFL, 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        if (chdir(directory.c_str()) != 0) _exit(126);
        putenv(const_cast<char*>("KLARON_AUDIO=silent"));
        std::vector<char*> argv{const_cast<char*>(KLARON_BINARY)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(KLARON_BINARY, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    kill(child, signal);
    const double sent = secondsNow();
    PipeEnd end;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (secondsNow() - sent > 10) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(out[0]);
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end.seconds = secondsNow() - sent;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    close(out[0]);
    return end;
}

TEST(Signals, DuringPlaybackRemoveTheOutputAndEndByTheSignal) {
    TempDir dir;
    const std::string samples = hissWithSpikes(24000, {100, 9000});
    writeFile(dir / "in.voc", Voc::header() + Voc::sound(samples, 0, 131) + Voc::terminator);
    const std::string input = readFile(dir / "in.voc");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        RunResult result = runKlaron({"in.voc", "out.voc", "/over"},
                                     {.directory = dir.path(),
                                      .environment = {"KLARON_AUDIO=silent"},
                                      .signal = signal,
                                      .signalAfterMs = 500});
        EXPECT_EQ(result.signal, signal);
        EXPECT_FALSE(exists(dir / "out.voc"));
        EXPECT_EQ(readFile(dir / "in.voc"), input);
        EXPECT_EQ(result.output.find("Error"), std::string::npos);
        EXPECT_NE(result.output.find("Playing input file: IN.VOC "), std::string::npos) << "it was playing";
    }
}

TEST(Signals, AtTheOverwriteQuestionLeaveTheExistingOutputAlone) {
    TempDir dir;
    writeFile(dir / "in.snd", std::string(32, 'h') + hissWithSpikes(1000));
    writeFile(dir / "out.snd", "older output");
    RunResult result = runKlaron({"in.snd", "out.snd"}, {.typing = {{3000, "y"}},
                                                          .directory = dir.path(),
                                                          .signal = SIGINT,
                                                          .signalAfterMs = 300});
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(readFile(dir / "out.snd"), "older output");
    EXPECT_NE(result.output.find("Overwrite OUT.SND? (Y or [N]) "), std::string::npos);
}

// Standard output a full pipe: a signal still ends the run within a second, by itself,
// both while it plays (its own way out would write) and once it is finished and its
// exit waits to write the last lines.
TEST(Signals, EndTheRunWithinASecondWhenStandardOutputIsAFullPipe) {
    TempDir dir;
    writeFile(dir / "in.voc", playingVoc(4));
    const struct {
        const char* when;
        std::vector<std::string> arguments;
        bool outputKept;
    } cases[] = {
        {"playing", {"in.voc", "out.voc", "/over"}, false},
        {"finished, writing its last lines", {"in.voc", "out.voc", "/over", "/noplay"}, true},
    };
    for (const auto& c : cases) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.when) + ", " + strsignal(signal));
            std::remove((dir / "out.voc").c_str());
            const PipeEnd end = endWithFullPipe(c.arguments, dir.path(), signal, 1000);
            EXPECT_EQ(end.signal, signal);
            EXPECT_LT(end.seconds, 1.0);
            EXPECT_EQ(exists(dir / "out.voc"), c.outputKept);
        }
    }
}

// A terminal whose output is stopped (tcflow TCOOFF, as XOFF does) under the panel: a
// signal still ends the run within a second, the output deleted and the terminal's modes
// put back, though not a byte more reaches the screen.
TEST(Signals, EndTheRunWithinASecondWhenTheTerminalsOutputIsStopped) {
    TempDir dir;
    writeFile(dir / "in.voc", playingVoc(6));
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        double sent = 0;
        PtyRun run = runOnTerminal(
            {"in.voc", "out.voc", "/over"}, dir.path(),
            [&](int master, pid_t child, std::string& screen) {
                ASSERT_TRUE(readUntil(master, screen, "Elapsed:"));
                const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
                ASSERT_GE(slave, 0);
                tcflow(slave, TCOOFF);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the panel's writes wait now
                kill(child, signal);
                sent = secondsNow();
                close(slave);
            },
            {"KLARON_AUDIO=silent"});
        EXPECT_LT(secondsNow() - sent, 1.1) << "the end was seen within 20 ms of it";
        EXPECT_EQ(run.signal, signal);
        EXPECT_FALSE(exists(dir / "out.voc"));
        EXPECT_TRUE(sameModes(run.before, run.after));
    }
}

}  // namespace
