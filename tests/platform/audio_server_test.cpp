// Playback through a real sound server, heard on its sink's monitor: whole, at its own
// pitch and shape, without dropouts (also under load), and the keys act at once on what
// is heard. Where no server can be started the tests say so and skip.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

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

// A server of one route, its recorder, and the files of one test.
class SoundServerBase : public ::testing::Test {
protected:
    void start(Route route) {
        server = std::make_unique<SoundServer>(route);
        if (!server->failure().empty()) GTEST_SKIP() << "no sound server: " << server->failure();
        ASSERT_TRUE(server->wrongPlugin().empty()) << server->wrongPlugin();
        recorder = std::make_unique<MonitorRecorder>(*server, kRecordRate);
        if (!recorder->start()) GTEST_SKIP() << "no recording: " << recorder->failure();
    }
    std::vector<std::string> environment() {
        std::vector<std::string> result = server->clientEnvironment();
        result.push_back("KLARON_AUDIO=device");
        return result;
    }
    void writeTone(double seconds) {
        samples = tone(seconds, 131);
        writeFile(dir / "tone.voc", Voc::header() + Voc::sound(samples, 0, 131) + Voc::terminator);
        writeFile(dir / "tone.wav", Wav::file(samples));
    }
    // Waits until the recording holds sound; the steady-clock second it was first heard.
    double waitForSound() {
        const double until = steadySeconds() + 20;
        while (steadySeconds() < until) {
            const Heard heard = analyse(recorder->samples(), kRecordRate);
            if (heard.start >= 0) return recorder->timeOfFirstSample() + heard.start;
            usleep(10000);
        }
        return -1;
    }
    Heard heardAll() {
        recorder->waitForQuiet(0.3, 10);  // the last of it reaches the recorder
        recorder->stop();
        return analyse(recorder->samples(), kRecordRate);
    }

    // One play, recorded on its own.
    struct Play {
        int status = -1;
        Heard heard;
        double seconds = 0;  // of sound, to the sample
        std::vector<std::int16_t> recorded;
        std::string output;
    };
    Play record(const std::vector<std::string>& command, bool klaron) {
        Play play;
        MonitorRecorder each(*server, kRecordRate);
        if (!each.start()) {
            ADD_FAILURE() << each.failure();
            return play;
        }
        if (klaron) {
            KlaronProcess run(command, environment(), dir.path());
            play.status = run.wait(60);
            play.output = run.output;
        } else {
            play.status = runCommand(command, server->clientEnvironment(), 60, &play.output, dir.path());
        }
        each.waitForQuiet(0.3, 10);
        each.stop();
        play.recorded = each.samples();
        play.heard = analyse(play.recorded, kRecordRate);
        play.seconds = soundSeconds(play.recorded, kRecordRate);
        if (const char* dump = std::getenv("KLARON_TEST_DUMP"); dump != nullptr) {
            static int n = 0;
            writeFile(std::string(dump) + "/rec" + std::to_string(++n) + ".raw",
                      std::string(reinterpret_cast<const char*>(play.recorded.data()), play.recorded.size() * 2));
        }
        return play;
    }
    // aplay's play of the same sound, as the machine lets any player be heard: whole and
    // without a dropout, or the session lost sound for everyone. On PipeWire such losses
    // are whole quanta (21 ms); within 5 ms is whole, for a tone whose last half-wave
    // may fall below the threshold after two resamplers.
    bool clean(const Play& play, double fileSeconds, std::size_t gapsAllowed = 0) {
        return play.status == 0 && play.heard.gaps.size() <= gapsAllowed &&
               (!server->exactRecording() || play.seconds >= fileSeconds - 0.005);
    }

    // A play of KLARON's with a loss is judged only when aplay's play of the same sound
    // right after it is clean too: a lossy session can let one plain play through and
    // drop the next. Where aplay loses sound as well, the pair is the machine's account.
    bool sessionStayedClean(const Play& klaron, const std::vector<std::string>& aplayCommand, double fileSeconds,
                            std::size_t gapsAllowed, std::string& figures) {
        if (clean(klaron, fileSeconds, gapsAllowed)) return true;
        const Play after = record(aplayCommand, false);
        if (clean(after, fileSeconds, gapsAllowed)) return true;
        figures += " klaron: " + std::to_string(klaron.seconds) + " s, " + std::to_string(klaron.heard.gaps.size()) +
                   " silences, and aplay's play after it: " + std::to_string(after.seconds) + " s, " +
                   std::to_string(after.heard.gaps.size()) + " silences;";
        return false;
    }

    // On PipeWire, some machines' headless sessions lose sound for every client: a test
    // of what is heard runs only where aplay's play of a second of tone comes out whole.
    void requireCleanSession() {
        if (!server->exactRecording()) return;
        const std::string second = tone(1, 131);
        writeFile(dir / "second.wav", Wav::file(second));
        std::string figures;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Play aplay = record({"aplay", "-q", "second.wav"}, false);
            if (clean(aplay, soundSeconds(second, 8000))) {
                // The test's own recording starts after aplay's play.
                recorder = std::make_unique<MonitorRecorder>(*server, kRecordRate);
                if (!recorder->start()) GTEST_SKIP() << "no recording: " << recorder->failure();
                return;
            }
            figures += " " + std::to_string(aplay.seconds) + " s with " + std::to_string(aplay.heard.gaps.size()) +
                       " dropouts;";
        }
        GTEST_SKIP() << "this machine's session lost sound for aplay too, in 3 plays of 1 s:" << figures;
    }

    // After a KLARON play that lost sound: the loss is KLARON's only if the session still
    // lets aplay's second of tone through whole; if not, the test skips with the figures.
    void skipUnlessSessionStillClean(const Heard& heard) {
        if (!server->exactRecording()) return;
        const Play after = record({"aplay", "-q", "second.wav"}, false);
        if (clean(after, soundSeconds(tone(1, 131), 8000))) return;
        GTEST_SKIP() << "this machine's session lost sound: KLARON's play had " << heard.gaps.size() << " silences, "
                     << heard.loud << " s loud, and aplay's play after it " << after.seconds << " s with "
                     << after.heard.gaps.size() << " silences";
    }

    std::unique_ptr<SoundServer> server;
    std::unique_ptr<MonitorRecorder> recorder;
    TempDir dir;
    std::string samples;
};

class SoundServerTest : public SoundServerBase, public ::testing::WithParamInterface<Route> {
protected:
    void SetUp() override { start(GetParam()); }
};

std::string routeTestName(const ::testing::TestParamInfo<Route>& info) { return routeName(info.param); }

// One whole play of a tone, checked as a listener would hear it.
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

// The last sample is heard: where the recording is exact, the sound is no more than 2 ms
// shorter than the file's. Nor is it any longer: a repeated piece would make it so, and
// so would a click after the end (PipeWire's pulse server fills the end of an unsigned
// 8-bit stream with zero bytes, a step or two at full scale; aplay's plays end so).
void expectWholeLength(const SoundServer& server, double heard, double file, double aplay) {
    std::printf("%s: sound heard %.4f s, the file's %.4f s, aplay's %.4f s\n", routeName(server.route()), heard,
                file, aplay);
    if (!server.exactRecording()) return;  // PulseAudio's monitor misses a stream's start
    EXPECT_GE(heard, file - 0.002) << "the end of the sound was cut";
    EXPECT_LT(heard, file + 0.003) << "more was heard than the file holds";
}

TEST_P(SoundServerTest, PlaysWholeInRealTimeWithItsShape) {
    writeTone(4);
    const double fileSeconds = soundSeconds(samples, 8000);
    std::string figures;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Play aplay = record({"aplay", "-q", "tone.wav"}, false);
        if (!clean(aplay, fileSeconds)) {
            figures += " aplay: " + std::to_string(aplay.seconds) + " s, " + std::to_string(aplay.heard.gaps.size()) +
                       " dropouts;";
            continue;
        }
        const Play klaron = record({"tone.voc", "/nopr", "/playi", "/nofancy"}, true);
        ASSERT_EQ(klaron.status, 0) << klaron.output;
        if (!sessionStayedClean(klaron, {"aplay", "-q", "tone.wav"}, fileSeconds, 0, figures)) continue;
        expectHeardWhole(klaron.heard, samples, 4);
        expectWholeLength(*server, klaron.seconds, fileSeconds, aplay.seconds);
        return;
    }
    GTEST_SKIP() << "this machine's session lost sound for aplay too, in each of 5 attempts:" << figures;
}

TEST_P(SoundServerTest, EachRateIsHeardAtItsOwnPitchAndLength) {
    // Two seconds at 8000 Hz, then two at 10000 Hz: both parts are a 440 Hz tone.
    const std::string first = tone(2, 131), second = tone(2, 156);
    writeFile(dir / "two.voc", Voc::header() + Voc::sound(first, 0, 131) + Voc::sound(second, 0, 156) + Voc::terminator);
    writeFile(dir / "first.wav", Wav::file(first, 1, 8000));
    writeFile(dir / "second.wav", Wav::file(second, 1, 10000));
    const double fileSeconds = soundSeconds(first, 8000) + soundSeconds(second, 10000);
    // The sound of each part, to the sample, split at the silence between them.
    const auto parts = [](const Play& play) {
        if (play.heard.gaps.empty()) return play.seconds;
        const auto& [from, to] = play.heard.gaps[0];
        const auto split = static_cast<std::size_t>((from + to) / 2 * kRecordRate) +
                           static_cast<std::size_t>(play.heard.start * kRecordRate);
        if (split >= play.recorded.size()) return play.seconds;
        const std::vector<std::int16_t> a(play.recorded.begin(), play.recorded.begin() + static_cast<long>(split));
        const std::vector<std::int16_t> b(play.recorded.begin() + static_cast<long>(split), play.recorded.end());
        return soundSeconds(a, kRecordRate) + soundSeconds(b, kRecordRate);
    };
    // The pitch of the first part and of the last, heard.
    const auto pitches = [](const Play& play) {
        return std::pair{pitch(play.recorded, play.heard.start + 0.2, play.heard.start + 1.8),
                         pitch(play.recorded, play.heard.end - 1.8, play.heard.end - 0.2)};
    };
    const auto inTune = [&](const Play& play) {
        const auto [low, high] = pitches(play);
        return play.heard.start >= 0 && std::abs(low - 440) <= 5 && std::abs(high - 440) <= 5;
    };
    // A loaded PipeWire session can let its rate matching drift for every client at once,
    // the tone then heard a few hertz off for aplay too: such a session judges nothing.
    const auto outOfTune = [&](const char* who, const Play& play) {
        const auto [low, high] = pitches(play);
        return std::string(" ") + who + " heard at " + std::to_string(low) + " and " + std::to_string(high) + " Hz;";
    };
    const std::vector<std::string> aplayCommand = {"aplay", "-q", "first.wav", "second.wav"};
    std::string figures;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Play aplay = record(aplayCommand, false);
        if (!clean(aplay, fileSeconds - 0.002, 1) || (server->exactRecording() && parts(aplay) < fileSeconds - 0.004)) {
            figures += " aplay: " + std::to_string(parts(aplay)) + " s, " + std::to_string(aplay.heard.gaps.size()) +
                       " silences;";
            continue;
        }
        if (!inTune(aplay)) {
            figures += outOfTune("aplay", aplay);
            continue;
        }
        const Play klaron = record({"two.voc", "/nopr", "/playi", "/nofancy"}, true);
        ASSERT_EQ(klaron.status, 0) << klaron.output;
        if (!sessionStayedClean(klaron, aplayCommand, fileSeconds - 0.002, 1, figures)) continue;
        if (!inTune(klaron)) {
            const Play after = record(aplayCommand, false);
            if (!inTune(after)) {
                figures += outOfTune("klaron", klaron) + outOfTune("aplay after it", after);
                continue;
            }
        }
        const Heard& heard = klaron.heard;
        ASSERT_GE(heard.start, 0);
        const auto [low, high] = pitches(klaron);
        EXPECT_NEAR(low, 440, 5);
        EXPECT_NEAR(high, 440, 5);
        // Only the change of rate may cost a moment of silence.
        EXPECT_LE(heard.gaps.size(), 1u);
        std::printf("silence at the change of rate: %.3f s\n", heard.longestGap);
        EXPECT_NEAR(heard.loud, 4, 0.08);
        if (server->exactRecording()) {
            std::printf("%s: both parts heard %.4f s, the file's %.4f s, aplay's %.4f s\n", routeName(GetParam()),
                        parts(klaron), fileSeconds, parts(aplay));
            EXPECT_GE(parts(klaron), fileSeconds - 0.004) << "a part's end was cut";
        }
        return;
    }
    GTEST_SKIP() << "this machine's session lost sound or pitch for aplay too, in each of 5 attempts:" << figures;
}

struct KeyCase {
    char key;
    int status;
};

// The keys act on what is heard: the session must let a plain player be heard first.
class SoundServerKeys : public SoundServerBase, public ::testing::WithParamInterface<std::tuple<Route, KeyCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(SoundServerKeys, EscAndEnterSilenceTheOutputWithinATenth) {
    const KeyCase keyCase = std::get<1>(GetParam());
    requireCleanSession();
    if (IsSkipped()) return;
    writeTone(6);
    KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    const double heardFrom = waitForSound();
    ASSERT_GT(heardFrom, 0) << "nothing was heard";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double pressed = run.press(keyCase.key);
    EXPECT_EQ(run.wait(30), keyCase.status) << run.output;
    const Heard heard = heardAll();
    const double silencedAt = recorder->timeOfFirstSample() + heard.end;
    std::printf("%s: silent %.3f s after the key\n", routeName(server->route()), silencedAt - pressed);
    EXPECT_LT(silencedAt - pressed, 0.1) << "the sound went on after the key";
    if (silencedAt - pressed <= -0.05 || !heard.gaps.empty()) {
        skipUnlessSessionStillClean(heard);
        if (IsSkipped()) return;
    }
    EXPECT_GT(silencedAt - pressed, -0.05) << "the sound ended before the key";
    EXPECT_TRUE(heard.gaps.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, SoundServerKeys,
                         ::testing::Combine(::testing::Values(Route::PulseAudio, Route::PipeWireAlsa,
                                                              Route::PipeWirePulse),
                                            ::testing::Values(KeyCase{27, 13}, KeyCase{13, 0})),
                         [](const auto& test) {
                             return std::string(routeName(std::get<0>(test.param))) +
                                    (std::get<1>(test.param).key == 27 ? "Esc" : "Enter");
                         });

TEST_P(SoundServerTest, SpaceHoldsTheSoundAtOnceAndResumesWhereItStopped) {
    requireCleanSession();
    if (IsSkipped()) return;
    writeTone(4);
    KlaronProcess run({"tone.voc", "/nopr", "/playi", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double paused = run.press(' ');
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double resumed = run.press('x');
    ASSERT_EQ(run.wait(30), 0) << run.output;
    const Heard heard = heardAll();
    const double t0 = recorder->timeOfFirstSample();
    std::string gaps;
    for (const auto& [from, to] : heard.gaps) gaps += " " + std::to_string(t0 + from - paused) + ".." + std::to_string(t0 + to - paused);
    const bool lostSound = heard.gaps.size() != 1 || t0 + heard.gaps[0].first < paused - 0.05 || heard.loud < 4 - 0.08;
    if (lostSound) {
        skipUnlessSessionStillClean(heard);
        if (IsSkipped()) return;
    }
    ASSERT_EQ(heard.gaps.size(), 1u) << "one silence, the pause; heard, from the press:" << gaps;
    // Sound cannot come back before the key that brings it back: where the recording
    // says so, a loaded session's recording has lost time, and it times nothing.
    if (t0 + heard.gaps[0].second < resumed - 0.05) {
        GTEST_SKIP() << "the recording's clock ran ahead: the sound came back "
                     << resumed - (t0 + heard.gaps[0].second) << " s before the key that brings it back";
    }
    std::printf("%s: held %.3f s after SPACE, back %.3f s after the next key\n", routeName(GetParam()),
                t0 + heard.gaps[0].first - paused, t0 + heard.gaps[0].second - resumed);
    EXPECT_NEAR(t0 + heard.gaps[0].first, paused + 0.025, 0.075) << "the pause took hold late";
    EXPECT_NEAR(t0 + heard.gaps[0].second, resumed + 0.025, 0.075) << "the sound came back late";
    EXPECT_NEAR(heard.loud, 4, 0.08) << "nothing lost and nothing played twice";
}

TEST_P(SoundServerTest, ServerGoneMidPlayEndsTheRunWithTheDriverErrorAndNoOutput) {
    writeTone(6);
    KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    recorder->stop();
    server->kill();
    EXPECT_EQ(run.wait(15), 10) << run.output;
    EXPECT_FALSE(exists(dir / "out.voc"));
}

// A server that stops answering (SIGSTOP, as a hung one) mid-play: the device takes
// nothing, or the library waits for the server inside a call, and five seconds and a half
// after the last frame taken at most, that is the driver error, the output deleted.
TEST_P(SoundServerTest, ServerStoppedMidPlayIsTheDriverErrorWithinSixSeconds) {
    writeTone(12);
    KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    ASSERT_GT(waitForSound(), 0) << "nothing was heard";
    recorder->stop();
    server->freeze(true);
    const double stopped = steadySeconds();
    EXPECT_EQ(run.wait(15), 10) << run.output;
    std::printf("%s: the run ended %.3f s after the server stopped\n", routeName(GetParam()), steadySeconds() - stopped);
    EXPECT_LT(steadySeconds() - stopped, 6.0);
    EXPECT_FALSE(exists(dir / "out.voc"));
}

// Whatever a stopped server keeps the player waiting in, each signal ends the run within
// a second, by that signal, and ESC as the user abort; the output deleted: mid-play, and
// in the open at start.
TEST_P(SoundServerTest, SignalsAndEscEndTheRunWithinASecondWhileTheServerIsStopped) {
    writeTone(12);
    recorder->stop();
    for (bool atStart : {false, true}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
            SCOPED_TRACE(std::string(atStart ? "stopped before the start, " : "stopped mid-play, ") +
                         (signal == 0 ? "ESC" : strsignal(signal)));
            if (atStart) {
                server->freeze(true);
            } else {
                // A recording that flows shows the server, resumed after the last round,
                // running again before the run starts.
                recorder = std::make_unique<MonitorRecorder>(*server, kRecordRate);
                ASSERT_TRUE(recorder->start()) << recorder->failure();
            }
            // Stopped at the start, the device is not insisted on: a server whose queue of
            // connections is full refuses at once, and the run then plays on silently.
            KlaronProcess run({"tone.voc", "out.voc", "/nofancy"}, atStart ? server->clientEnvironment() : environment(),
                              dir.path());
            if (atStart) {
                usleep(1500000);  // processed, and opening the device
            } else {
                // Stopped once the run is heard, so that it is stopped mid-play indeed.
                ASSERT_GT(waitForSound(), 0) << "nothing was heard";
                recorder->stop();
                server->freeze(true);
            }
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
            server->freeze(false);
        }
    }
}

// A server already stopped at the start does not answer the open: that is a device that
// cannot be opened, the driver error when it alone was asked for, else the silent sink,
// said once on the way out with the reason (a server that gave no answer, or one whose
// full queue of connections refused it).
TEST_P(SoundServerTest, ServerStoppedAtStartCountsAsNoDevice) {
    writeTone(0.5);
    recorder->stop();
    server->freeze(true);
    KlaronProcess alone({"tone.voc", "out.voc", "/nofancy"}, environment(), dir.path());
    const double started = steadySeconds();
    EXPECT_EQ(alone.wait(15), 10) << alone.output;
    EXPECT_LT(steadySeconds() - started, 7.0);
    EXPECT_FALSE(exists(dir / "out.voc"));
    EXPECT_EQ(alone.output.find("no sound device could be opened"), std::string::npos) << alone.output;
    KlaronProcess fallback({"tone.voc", "out.voc", "/nofancy", "/over"}, server->clientEnvironment(), dir.path());
    EXPECT_EQ(fallback.wait(30), 0) << fallback.output;
    EXPECT_TRUE(exists(dir / "out.voc"));
    const std::size_t notice = fallback.output.find("klaron: no sound device could be opened (");
    ASSERT_NE(notice, std::string::npos) << fallback.output;
    std::printf("%s: %s", routeName(GetParam()), fallback.output.substr(notice).c_str());
    EXPECT_EQ(fallback.output.find("klaron: no sound device", notice + 1), std::string::npos) << "said once";
    EXPECT_NE(fallback.output.find("playback was silent", notice), std::string::npos) << fallback.output;
    server->freeze(false);
}

// Twenty plays with both cores busy and a disk writer running: none may drop out. Each is
// judged beside aplay's play of the same file just before it, and counts only where
// aplay's came out clean (without a dropout and, on PipeWire, whole to 2 ms): a busy
// machine's PipeWire session may lose whole quanta for every client. A play of KLARON's
// that lost sound is judged only if aplay's play right after it is clean too, as in the
// tests above: such a session can let one plain play through and drop the next. On PulseAudio each
// judged play is also heard whole in length and shape; on PipeWire the lengths are printed.
// Minutes long, so only when asked for (KLARON_SOAK=runs; .ci/run asks for 20).
TEST_P(SoundServerTest, NoDropoutsUnderLoad) {
    const char* runs = std::getenv("KLARON_SOAK");
    if (runs == nullptr || std::atoi(runs) <= 0) GTEST_SKIP() << "a soak of several minutes: set KLARON_SOAK=20";
    if (system("command -v stress-ng > /dev/null") != 0) GTEST_SKIP() << "stress-ng is not installed";
    writeTone(4);
    const double fileSeconds = soundSeconds(samples, 8000);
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
    int dropouts = 0, judged = 0, aplayLost = 0, klaronShort = 0, aplayShort = 0;
    const int total = std::atoi(runs);
    for (int i = 0; i < total; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const Play aplay = record({"aplay", "-q", "tone.wav"}, false);
        const Play klaron = record({"tone.voc", "/nopr", "/playi", "/nofancy"}, true);
        ASSERT_EQ(klaron.status, 0) << klaron.output;
        std::printf("%s run %d: klaron heard %.4f s, longest quiet %.3f s, dropouts %zu; aplay %.4f s, dropouts %zu\n",
                    routeName(GetParam()), i + 1, klaron.seconds, klaron.heard.longestGap, klaron.heard.gaps.size(),
                    aplay.seconds, aplay.heard.gaps.size());
        if (!clean(aplay, fileSeconds)) {
            ++aplayLost;
            continue;
        }
        if (!klaron.heard.gaps.empty()) {
            const Play after = record({"aplay", "-q", "tone.wav"}, false);
            std::printf("%s run %d: aplay after it %.4f s, dropouts %zu\n", routeName(GetParam()), i + 1,
                        after.seconds, after.heard.gaps.size());
            if (!clean(after, fileSeconds)) {
                ++aplayLost;
                continue;
            }
        }
        ++judged;
        dropouts += static_cast<int>(klaron.heard.gaps.size());
        if (!server->exactRecording()) expectHeardWhole(klaron.heard, samples, 4);
        klaronShort += klaron.seconds < fileSeconds - 0.002;
        aplayShort += aplay.seconds < fileSeconds - 0.002;
    }
    std::printf("%s: %d of %d plays judged beside a clean aplay play (%d of aplay's were not); "
                "dropouts %d; of the judged, shorter than the file by over 2 ms: klaron %d, aplay %d\n",
                routeName(GetParam()), judged, total, aplayLost, dropouts, klaronShort, aplayShort);
    // Where aplay itself lost sound in most plays, the session is what drops out, and the few
    // plays left to judge say nothing about the driver either way.
    if (judged * 2 < total) {
        GTEST_SKIP() << "too few plays judged: aplay lost sound in " << aplayLost << " of " << total
                     << " on this machine (klaron's dropouts in the " << judged << " judged: " << dropouts << ")";
    }
    EXPECT_EQ(dropouts, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(Route::PulseAudio, Route::PipeWireAlsa, Route::PipeWirePulse),
                         routeTestName);

// Without any sound server, or without the sound library itself (a broken copy found first,
// as a missing one would be): asked for the device alone, the run fails with the driver
// error; left to itself, it plays into the silent sink in real time and says so in one line
// on standard error, once, with the reason; asked for silence, it says nothing.
TEST(SoundDeviceChoice, DeviceAloneWithoutADeviceIsTheDriverError) {
    TempDir dir;
    writeFile(dir / ".asoundrc", "pcm.!default { type pulse server \"unix:" + (dir / "none") + "\" }\n");
    writeFile(dir / "tone.voc", Voc::header() + Voc::sound(tone(0.5, 131), 0, 131) + Voc::terminator);
    ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
    writeFile(dir / "lib/libasound.so.2", "");
    struct Cause {
        const char* name;
        std::string environment;
        const char* reason;
    } causes[] = {{"no server", "HOME=" + dir.path(), "Connection refused"},
                  {"no library", "LD_LIBRARY_PATH=" + (dir / "lib"),
                   "the sound library libasound.so.2 could not be loaded"}};
    struct Case {
        const char* audio;
        int status;
        bool notice;
    } cases[] = {{"KLARON_AUDIO=device", 10, false}, {"KLARON_AUDIO=", 0, true}, {"KLARON_AUDIO=silent", 0, false}};
    for (const Cause& cause : causes) {
        std::string quietOutput, fallbackOutput;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(cause.name) + ", " + c.audio);
            const double start = steadySeconds();
            // Input and output are both played: the notice still comes once.
            RunResult result = runKlaron({"tone.voc", "out.voc", "/playio", "/nofancy"},
                                         {.directory = dir.path(),
                                          .environment = {"HOME=" + dir.path(), cause.environment, c.audio}});
            EXPECT_EQ(result.status, c.status) << result.output;
            EXPECT_EQ(exists(dir / "out.voc"), c.status == 0);
            if (c.status == 0) {
                EXPECT_GT(steadySeconds() - start, 1.0) << "input and output each take half a second";
            }
            if (c.notice) {
                std::printf("%s, %s said: %s", cause.name, c.audio, result.errors.c_str());
                EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
                EXPECT_NE(result.errors.find("no sound device could be opened ("), std::string::npos)
                    << result.errors;
                EXPECT_NE(result.errors.find(cause.reason), std::string::npos) << result.errors;
                EXPECT_NE(result.errors.find("playback was silent"), std::string::npos) << result.errors;
                EXPECT_NE(result.errors.find("KLARON_AUDIO=device makes this an error"), std::string::npos)
                    << result.errors;
                fallbackOutput = result.output;
            } else {
                EXPECT_EQ(result.errors, "");
                if (c.status == 0) quietOutput = result.output;
            }
            std::remove((dir / "out.voc").c_str());
        }
        EXPECT_EQ(fallbackOutput, quietOutput)
            << cause.name << ": standard output is the same with the notice as without";
    }
}

}  // namespace
