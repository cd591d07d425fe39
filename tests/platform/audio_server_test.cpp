// Playback through a real sound server, heard on its sink's monitor: whole, at its own
// pitch and shape, without dropouts (also under load), and the keys act at once on what
// is heard. Where no server can be started the tests say so and skip.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "audio_server.h"
#include "run_program.h"
#include "tests/samples/sample_test_support.h"

namespace {

constexpr int kRecordRate = 8000;

// A 440 Hz tone at rate 1000000 / (256 - timeConstant), its loudness swelling slowly
// between 0.3 and 0.9 of full scale, so that any dropout or a wrong shape shows.
std::string tone(double seconds, std::uint8_t timeConstant, double phase = 0) {
    const double rate = 1000000.0 / (256 - timeConstant);
    std::string samples;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        const double t = i / rate;
        const double loudness = 0.6 + 0.3 * std::sin(2 * M_PI * (t + phase) / 1.2);
        samples.push_back(static_cast<char>(128 + std::lround(127 * loudness * std::sin(2 * M_PI * 440 * t))));
    }
    return samples;
}

// The loudness of each 50 ms of 8-bit samples, 0..1.
std::vector<double> envelopeOf(const std::string& samples, double rate) {
    std::vector<double> result;
    const auto piece = static_cast<std::size_t>(rate / 20);
    for (std::size_t i = 0; i + piece <= samples.size(); i += piece) {
        int peak = 0;
        for (std::size_t j = i; j < i + piece; ++j) peak = std::max(peak, std::abs(static_cast<std::uint8_t>(samples[j]) - 128));
        result.push_back(peak / 128.0);
    }
    return result;
}

// The pitch of a stretch of the recording, from its zero crossings.
double pitch(const std::vector<std::int16_t>& samples, double from, double to) {
    const auto a = static_cast<std::size_t>(from * kRecordRate), b = static_cast<std::size_t>(to * kRecordRate);
    int crossings = 0;
    for (std::size_t i = a + 1; i < b && i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / (to - from);
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.failure().empty()) GTEST_SKIP() << "no sound server: " << server.failure();
        if (!recorder.start()) GTEST_SKIP() << "no recording: " << recorder.failure();
    }
    std::vector<std::string> environment() {
        std::vector<std::string> result = server.clientEnvironment();
        result.push_back("KLARON_AUDIO=device");
        return result;
    }
    void writeTone(double seconds) {
        samples = tone(seconds, 131);
        writeFile(dir / "tone.voc", Voc::header() + Voc::sound(samples, 0, 131) + Voc::terminator);
    }
    // Waits until the recording holds sound; the steady-clock second it was first heard.
    double waitForSound() {
        const double until = steadySeconds() + 20;
        while (steadySeconds() < until) {
            const Heard heard = analyse(recorder.samples(), kRecordRate);
            if (heard.start >= 0) return recorder.timeOfFirstSample() + heard.start;
            usleep(10000);
        }
        return -1;
    }
    Heard heardAll() {
        usleep(300000);  // the last of it reaches the monitor
        recorder.stop();
        return analyse(recorder.samples(), kRecordRate);
    }

    PulseServer server;
    MonitorRecorder recorder{server, kRecordRate};
    TempDir dir;
    std::string samples;
};

// One whole play of a 4-second tone, checked as a listener would hear it.
void expectHeardWhole(const Heard& heard, const std::string& samples, double seconds) {
    EXPECT_TRUE(heard.gaps.empty()) << heard.gaps.size() << " dropouts, the first at " << heard.gaps[0].first
                                    << " s for " << heard.gaps[0].second - heard.gaps[0].first << " s";
    EXPECT_NEAR(heard.end - heard.start, seconds, seconds * 0.02);
    const std::vector<double> expected = envelopeOf(samples, 8000);
    ASSERT_GE(heard.envelope.size() + 2, expected.size());
    int off = 0;
    for (std::size_t i = 1; i + 1 < std::min(expected.size(), heard.envelope.size()); ++i) {
        if (std::abs(heard.envelope[i] - expected[i]) > 0.1) ++off;
    }
    EXPECT_LE(off, 2) << "pieces of 50 ms whose loudness differs from the file's";
}

TEST_F(SoundServerTest, PlaysWholeInRealTimeWithItsShape) {
    writeTone(4);
    KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    ASSERT_EQ(run.wait(30), 0) << run.output;
    expectHeardWhole(heardAll(), samples, 4);
}

TEST_F(SoundServerTest, EachRateIsHeardAtItsOwnPitchAndLength) {
    // Two seconds at 8000 Hz, then two at 10000 Hz: both parts are a 440 Hz tone.
    const std::string first = tone(2, 131), second = tone(2, 156);
    writeFile(dir / "two.voc", Voc::header() + Voc::sound(first, 0, 131) + Voc::sound(second, 0, 156) + Voc::terminator);
    KlaronProcess run({"two.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    ASSERT_EQ(run.wait(30), 0) << run.output;
    const Heard heard = heardAll();
    const std::vector<std::int16_t> recorded = recorder.samples();
    ASSERT_GE(heard.start, 0);
    EXPECT_NEAR(pitch(recorded, heard.start + 0.2, heard.start + 1.8), 440, 5);
    EXPECT_NEAR(pitch(recorded, heard.end - 1.8, heard.end - 0.2), 440, 5);
    // Only the change of rate may cost a moment of silence.
    EXPECT_LE(heard.gaps.size(), 1u);
    std::printf("silence at the change of rate: %.3f s\n", heard.longestGap);
    EXPECT_NEAR(heard.loud, 4, 0.08);
}

struct KeyCase {
    char key;
    int status;
};

class SoundServerKeys : public SoundServerTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SoundServerKeys, EscAndEnterSilenceTheOutputWithinATenth) {
    writeTone(6);
    KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    const double heardFrom = waitForSound();
    ASSERT_GT(heardFrom, 0) << "nothing was heard";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double pressed = run.press(GetParam().key);
    EXPECT_EQ(run.wait(30), GetParam().status) << run.output;
    const Heard heard = heardAll();
    const double silencedAt = recorder.timeOfFirstSample() + heard.end;
    std::printf("silent %.3f s after the key\n", silencedAt - pressed);
    EXPECT_LT(silencedAt - pressed, 0.1) << "the sound went on after the key";
    EXPECT_GT(silencedAt - pressed, -0.05) << "the sound ended before the key";
    EXPECT_TRUE(heard.gaps.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, SoundServerKeys, ::testing::Values(KeyCase{27, 13}, KeyCase{13, 0}),
                         [](const auto& test) { return test.param.key == 27 ? "Esc" : "Enter"; });

TEST_F(SoundServerTest, SpaceHoldsTheSoundAtOnceAndResumesWhereItStopped) {
    writeTone(4);
    KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double paused = run.press(' ');
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double resumed = run.press('x');
    ASSERT_EQ(run.wait(30), 0) << run.output;
    const Heard heard = heardAll();
    const double t0 = recorder.timeOfFirstSample();
    std::string gaps;
    for (const auto& [from, to] : heard.gaps) gaps += " " + std::to_string(t0 + from - paused) + ".." + std::to_string(t0 + to - paused);
    ASSERT_EQ(heard.gaps.size(), 1u) << "one silence, the pause; heard, from the press:" << gaps;
    std::printf("held %.3f s after SPACE, back %.3f s after the next key\n", t0 + heard.gaps[0].first - paused,
                t0 + heard.gaps[0].second - resumed);
    EXPECT_NEAR(t0 + heard.gaps[0].first, paused + 0.025, 0.075) << "the pause took hold late";
    EXPECT_NEAR(t0 + heard.gaps[0].second, resumed + 0.025, 0.075) << "the sound came back late";
    EXPECT_NEAR(heard.loud, 4, 0.08) << "nothing lost and nothing played twice";
}

TEST_F(SoundServerTest, ServerGoneMidPlayEndsTheRunWithTheDriverErrorAndNoOutput) {
    writeTone(6);
    KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    recorder.stop();
    server.kill();
    EXPECT_EQ(run.wait(15), 10) << run.output;
    EXPECT_FALSE(exists(dir / "out.voc"));
}

// A server that stops answering (SIGSTOP, as a hung one) mid-play: the device takes
// nothing, and within five seconds that is the driver error, the output deleted.
TEST_F(SoundServerTest, ServerStoppedMidPlayIsTheDriverErrorWithinSixSeconds) {
    writeTone(12);
    KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    recorder.stop();
    server.freeze(true);
    const double stopped = steadySeconds();
    EXPECT_EQ(run.wait(15), 10) << run.output;
    EXPECT_LT(steadySeconds() - stopped, 6.0);
    EXPECT_FALSE(exists(dir / "out.voc"));
}

// Whatever a stopped server keeps the player waiting in, each signal ends the run within
// a second, by that signal, and ESC as the user abort; the output deleted: mid-play, and
// in the open at start.
TEST_F(SoundServerTest, SignalsAndEscEndTheRunWithinASecondWhileTheServerIsStopped) {
    writeTone(12);
    recorder.stop();
    for (bool atStart : {false, true}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
            SCOPED_TRACE(std::string(atStart ? "stopped before the start, " : "stopped mid-play, ") +
                         (signal == 0 ? "ESC" : strsignal(signal)));
            if (atStart) server.freeze(true);
            // Stopped at the start, the device is not insisted on: a server whose queue of
            // connections is full refuses at once, and the run then plays on silently.
            KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, atStart ? server.clientEnvironment() : environment(),
                              dir.path());
            usleep(1500000);  // processed, and playing (or opening the device)
            if (!atStart) server.freeze(true);
            usleep(500000);
            const double sent = steadySeconds();
            if (signal != 0) {
                run.sendSignal(signal);
                EXPECT_EQ(run.wait(10), -1) << run.output;
            } else {
                run.press('\x1b');
                EXPECT_EQ(run.wait(10), 13) << run.output;
            }
            EXPECT_LT(steadySeconds() - sent, 1.0);
            EXPECT_EQ(run.endSignal, signal);
            EXPECT_FALSE(exists(dir / "out.voc"));
            server.freeze(false);
        }
    }
}

// A server already stopped at the start does not answer the open: that is a device that
// cannot be opened, the driver error when it alone was asked for, else the silent sink.
TEST_F(SoundServerTest, ServerStoppedAtStartCountsAsNoDevice) {
    writeTone(0.5);
    recorder.stop();
    server.freeze(true);
    KlaronProcess alone({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    const double started = steadySeconds();
    EXPECT_EQ(alone.wait(15), 10) << alone.output;
    EXPECT_LT(steadySeconds() - started, 7.0);
    EXPECT_FALSE(exists(dir / "out.voc"));
    KlaronProcess fallback({"tone.voc", "out.voc", "/nofancy", "/over"}, server.clientEnvironment(), dir.path());
    EXPECT_EQ(fallback.wait(30), 0) << fallback.output;
    EXPECT_TRUE(exists(dir / "out.voc"));
    server.freeze(false);
}

// Without any sound server: asked for the device alone, the run fails with the driver
// error; left to itself, it plays into the silent sink in real time.
TEST(SoundDeviceChoice, DeviceAloneWithoutADeviceIsTheDriverError) {
    TempDir dir;
    writeFile(dir / ".asoundrc", "pcm.!default { type pulse server \"unix:" + (dir / "none") + "\" }\n");
    writeFile(dir / "tone.voc", Voc::header() + Voc::sound(tone(0.5, 131), 0, 131) + Voc::terminator);
    struct Case {
        const char* audio;
        int status;
    } cases[] = {{"KLARON_AUDIO=device", 10}, {"KLARON_AUDIO=", 0}};
    for (const Case& c : cases) {
        const double start = steadySeconds();
        RunResult result = runKlaron({"tone.voc", "out.voc", "/nofancy"},
                                     {.directory = dir.path(), .environment = {"HOME=" + dir.path(), c.audio}});
        EXPECT_EQ(result.status, c.status) << c.audio << "\n" << result.output;
        EXPECT_EQ(exists(dir / "out.voc"), c.status == 0) << c.audio;
        if (c.status == 0) {
            EXPECT_GT(steadySeconds() - start, 1.0) << "input and output each take half a second";
        }
    }
}

// Twenty plays with both cores busy and a disk writer running: none may drop out.
// Minutes long, so only when asked for (KLARON_SOAK=runs; .ci/run asks for 20).
TEST_F(SoundServerTest, NoDropoutsUnderLoad) {
    const char* runs = std::getenv("KLARON_SOAK");
    if (runs == nullptr || std::atoi(runs) <= 0) GTEST_SKIP() << "a soak of several minutes: set KLARON_SOAK=20";
    if (system("command -v stress-ng > /dev/null") != 0) GTEST_SKIP() << "stress-ng is not installed";
    writeTone(4);
    const pid_t stress = fork();
    if (stress == 0) {
        execlp("stress-ng", "stress-ng", "--cpu", "2", "--hdd", "1", "--hdd-bytes", "256M", "--temp-path",
               dir.path().c_str(), "--quiet", "--timeout", "3600", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct EndLoad {
        pid_t pid;
        ~EndLoad() {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
        }
    } endLoad{stress};
    int dropouts = 0;
    for (int i = 0; i < std::atoi(runs); ++i) {
        MonitorRecorder each(server, kRecordRate);
        ASSERT_TRUE(each.start()) << each.failure();
        KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
        ASSERT_EQ(run.wait(60), 0) << run.output;
        usleep(300000);
        each.stop();
        const Heard heard = analyse(each.samples(), kRecordRate);
        SCOPED_TRACE("run " + std::to_string(i + 1));
        dropouts += static_cast<int>(heard.gaps.size());
        expectHeardWhole(heard, samples, 4);
        std::printf("run %d: heard %.3f s, longest quiet %.3f s, dropouts %zu\n", i + 1, heard.end - heard.start,
                    heard.longestGap, heard.gaps.size());
    }
    EXPECT_EQ(dropouts, 0);
}

}  // namespace
