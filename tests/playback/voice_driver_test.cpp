/*
 * Plays VOC and WAV files through the voice driver end to end and checks what reaches the audio
 * output capture, how the status word moves and which errors are reported. Each test writes a file
 * into a temporary directory, opens the driver with a buffer size in units, plays a file handle,
 * waits for the status word to reach 0, then shuts down in a fixed order: stop, lastError, close
 * the file, close the driver. Captures land in heard.wav and then in numbered heard-N.wav files,
 * one per stream, and are read back as format plus samples. Timing tests swap the pacer's clock
 * for a manual clock that moves only in 5 ms steps, so durations come out exact and a stuck player
 * shows as a failed step. The last tests check the rate and format tables directly.
 */
#include "playback/voice_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_out.h"
#include "platform/audio_pacer_clock.h"
#include "platform/disk_voice_driver.h"
#include "platform/files.h"
#include "platform/pc_machine.h"
#include "platform/voice_blocks.h"
#include "playback/sound_blaster_probe.h"
#include "run_program.h"
#include "tests/support/manual_clock.h"
#include "tests/support/program_state.h"
#include "tests/support/voc_builder.h"
#include "tests/support/wav_builder.h"
#include "tests/support/wav_reader.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How far the manual clock moves at a time.
constexpr auto kStep = 5ms;


// Time constants of the rates used here.
constexpr std::uint8_t k8000Hz = 131;
// A constant c gives 1,000,000 / (256 - c) samples a second, rounded down: 156 leaves 100, so
// 10,000 Hz, and 131 leaves 125, so 8,000 Hz, as the Rates test checks.
constexpr std::uint8_t k10000Hz = 156;
constexpr std::uint8_t k20000Hz = 206;

// Samples that differ from their neighbours, so a lost or doubled stretch shows.
std::string samples(std::size_t count, int seed) {
    std::string bytes(count, '\0');
    // Neighbours differ by 7 modulo 256, so no two adjacent bytes are equal and the pattern
    // repeats only every 256 samples; seed 1 begins 31, 38, 45 and seed 2 begins 62, 69, 76.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
    return bytes;
}

std::string repeated(const std::string& part, int times) {
    std::string all;
    // repeated(body, 3) is the expected capture of a loop body played three times.
    for (int i = 0; i < times; ++i) all += part;
    return all;
}

// What a capture holds: the format it was heard in and the samples.
struct Heard {
    AudioOut::Format format;
    std::string data;
    // The defaulted comparison covers format and samples together, so one EXPECT_EQ catches a
    // wrong rate, channel count, sample size or any changed byte.
    bool operator==(const Heard&) const = default;
};

Heard heardIn(const std::string& path, bool complete = true) {
    // Passing complete as false is how the pause and position tests read a capture while output is
    // still writing to it.
    const Wav::Read wav = Wav::readCapture(path, complete);
    return {wav.format, wav.data};
}

// 0x80 is the mid-point of unsigned 8-bit samples, so this is what 8-bit silence sounds like in a
// capture.
std::string silence8(std::size_t count) { return std::string(count, '\x80'); }

class VoiceDriverTest : public ProgramStateTest {
protected:
    void SetUp() override {
        ProgramStateTest::SetUp();
        // Interrupt 5 is what findIrq must report in the probe test; the open-failure cases
        // replace it with one the card cannot use.
        sbIrq.store(5);
        AudioOut::chooseCapture(dir_ / "heard.wav");
    }
    void TearDown() override {
        // The manual clock is released before the driver closes; afterwards the output choice and
        // pacer clock go back to their defaults, so a test that chose the silent sink or the
        // manual clock leaves nothing behind for the next.
        clock_.release();
        VoiceDriver::close();
        // Only a test that failed before finish still holds a handle here.
        if (file_ != Files::kNoHandle) Files::close(file_);
        AudioOut::chooseFromEnvironment();
        AudioPacer::useClock(nullptr);
        ProgramStateTest::TearDown();
    }

    // Output from now on keeps the pace of the test's clock, which moves only in steps.
    void useManualClock() {
        // Must come before start, so that startedAt_ and every later now() read the same clock.
        AudioPacer::useClock(&clock_);
        manual_ = true;
    }

    // Moves the manual clock on by span, step by step, each time letting the player catch up.
    void runFor(std::chrono::milliseconds span) {
        // Each 5 ms step must end with the player caught up, paused or ended, and a step that
        // fails is reported as a hang; a 300 ms span is 60 steps.
        for (auto run = 0ms; run < span; run += kStep) ASSERT_TRUE(clock_.step(kStep, pausedOrEnded)) << "the player hangs";
    }

    // A paused player produces nothing, so without the holding check every step during a pause
    // would look like a hang.
    static bool pausedOrEnded() { return voiceStatus.load() == 0 || AudioPacer::holding(); }

    std::string capture(int segment) const {
        // Segment 1 is heard.wav and segment 2 is heard-2.wav; a new segment begins with each new
        // output stream, after a change of format or a fresh open.
        return segment == 1 ? dir_ / "heard.wav" : dir_ / ("heard-" + std::to_string(segment) + ".wav");
    }

    // Opens the driver and starts a file; the test then waits, stops or pauses.
    void start(const std::string& bytes, std::uint16_t units = 16) {
        writeFile(dir_ / "sound.voc", bytes);
        // Units set the buffer size: 16 is the default here, while 0 and 17 are refused in
        // OpenFailsWithoutADspOrABuffer.
        ASSERT_EQ(VoiceDriver::open(units), 0);
        // Without the speaker on, the capture holds only silence, as SpeakerOffSendsSilence shows.
        VoiceDriver::speaker(1);
        file_ = Files::openRead((dir_ / "sound.voc").c_str());
        ASSERT_NE(file_, Files::kNoHandle);
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        // Taken after play returns, when the status word already reads 0xFFFF, so
        // secondsSinceStart measures from the start of output.
        startedAt_ = now();
    }

    // Plays a file to its end, which must have been heard as one stream in that format.
    void expectHeardAs(const std::string& bytes, const Heard& heard) {
        // Choosing the capture again before each case sends its stream to heard.wav, so capture(1)
        // belongs to this case, and the absent capture(2) shows that no format change split it.
        AudioOut::chooseCapture(dir_ / "heard.wav");
        start(bytes);
        waitForEnd();
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(heardIn(capture(1)), heard);
        EXPECT_FALSE(exists(capture(2)));
    }

    // Polls the status word until it is 0, moving the manual clock on if in use; returns
    // the values it took, each change once.
    std::vector<std::uint16_t> waitForEnd(std::chrono::milliseconds limit = 5000ms) {
        std::vector<std::uint16_t> seen;
        const auto until = now() + limit;
        for (;;) {
            const std::uint16_t status = voiceStatus.load();
            // Repeated readings are dropped, so a marker held over many polls appears only once.
            if (seen.empty() || seen.back() != status) seen.push_back(status);
            // Ends on status 0 or at the limit; callers check back() to tell which happened.
            if (status == 0 || now() > until) break;
            if (!manual_) {
                std::this_thread::sleep_for(1ms);
            } else if (!clock_.step(kStep, pausedOrEnded)) {
                ADD_FAILURE() << "the player hangs";
                break;
            }
        }
        return seen;
    }

    // The way playback ends a file: stop, ask for errors, close the file, close the driver.
    int finish() {
        // Stop comes first even when the file ended by itself, and the error is read before the
        // handle and driver close; a stop alone yields 0, while a refused file or a bad block
        // yields nonzero.
        VoiceDriver::stop();
        const int error = VoiceDriver::lastError();
        Files::close(file_);
        file_ = Files::kNoHandle;
        VoiceDriver::close();
        return error;
    }

    // After a stop on the manual clock: true when output ends with no time passing on it.
    // The wall time the player took to see the stop is printed.
    bool stopsWithTimeStandingStill() {
        const auto stopped = now();
        const auto wallStopped = SteadyClock::now();
        // The decisive check is the final comparison: any step of the manual clock while waiting
        // would leave now() different from stopped.
        if (!clock_.waitFor([] { return voiceStatus.load() == 0; })) return false;
        const std::chrono::duration<double, std::milli> took = SteadyClock::now() - wallStopped;
        // The wall time is printed for information only and is never asserted.
        std::printf("stop to end of output: %.2f ms of wall time\n", took.count());
        return now() == stopped;
    }

    // The time on the manual clock if in use, else on the steady clock.
    std::chrono::nanoseconds now() { return manual_ ? clock_.now() : SteadyClock::now().time_since_epoch(); }

    double secondsSinceStart() { return std::chrono::duration<double>(now() - startedAt_).count(); }

    TempDir dir_;
    Files::Handle file_ = Files::kNoHandle;
    ManualClock clock_;
    bool manual_ = false;
    std::chrono::nanoseconds startedAt_{};
};

TEST_F(VoiceDriverTest, RateChangesPlayAtEachBlocksRateAndSameRateBlocksJoin) {
    const std::string a = samples(800, 1), b = samples(400, 2), c = samples(200, 3), d = samples(1000, 4);
    // The text block and the continuation do not break the 8 kHz stream, so a, b and c join in one
    // capture, while the switch to 10 kHz opens a second one.
    start(Voc::header() + Voc::sound(a, 0, k8000Hz) + Voc::text("between") + Voc::sound(b, 0, k8000Hz) +
          Voc::continuation(c) + Voc::sound(d, 0, k10000Hz) + Voc::silence(500, k10000Hz) +
          Voc::silence(400, k8000Hz) +  // 50 ms, sent in the running 10 kHz format
          Voc::terminator);
    EXPECT_EQ(waitForEnd().back(), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(heardIn(capture(1)), (Heard{{8000, 1, 8}, a + b + c}));
    // The 400-sample silence at 8 kHz lasts 50 ms, which is 500 samples at the running 10 kHz, so
    // both silences add 500 bytes of 0x80 and no third capture appears.
    EXPECT_EQ(heardIn(capture(2)), (Heard{{10000, 1, 8}, d + silence8(500) + silence8(500)}));
    EXPECT_FALSE(exists(capture(3)));
}

TEST_F(VoiceDriverTest, StatusWordTakesMarkersAsOutputPassesThem) {
    useManualClock();
    const std::string first = samples(1600, 4), part = samples(800, 5);  // 200 ms, then 100 ms each
    start(Voc::header() + Voc::sound(first, 0, k8000Hz) + Voc::marker(0x1234) + Voc::sound(part, 0, k8000Hz) +
          Voc::marker(0x0042) + Voc::marker(0) +  // would read as the end: passed over
          Voc::sound(part, 0, k8000Hz) + Voc::terminator);
    // The status reads 0xFFFF as soon as play returns, before any marker is passed.
    EXPECT_EQ(voiceStatus.load(), 0xFFFF);  // as soon as play has started output
    // Each marker value appears once, in file order; the 0 marker is skipped because 0 means
    // output has ended, so the final 0 comes from the terminator.
    EXPECT_EQ(waitForEnd(), (std::vector<std::uint16_t>{0xFFFF, 0x1234, 0x0042, 0}));
    // 1600 + 800 + 800 samples at 8000 a second make exactly 0.4 s on the manual clock.
    EXPECT_GE(secondsSinceStart(), 0.4);  // the end comes once the last sample is heard
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(heardIn(capture(1)).data, first + part + part);
}

TEST_F(VoiceDriverTest, RepeatBlocksPlayTheirBodyCountPlusOneTimes) {
    struct Case {
        std::uint16_t count;
        int plays;
        std::size_t bodySize;
        std::uint16_t units;  // a body larger than the buffer is read again from the file
    } cases[] = {{0, 1, 160, 16}, {1, 2, 160, 16}, {3, 4, 160, 16}, {1, 2, 6000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.bodySize);
        const std::string body = samples(c.bodySize, 6), after = samples(80, 7);
        AudioOut::chooseCapture(dir_ / "heard.wav");
        // The text block inside the loop adds no sound to any pass.
        start(Voc::header() + Voc::repeat(c.count) + Voc::sound(body, 0, k20000Hz) + Voc::text("in the loop") + Voc::endRepeat() + Voc::sound(after, 0, k20000Hz) + Voc::terminator,
              c.units);
        waitForEnd();
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(heardIn(capture(1)).data, repeated(body, c.plays) + after);
    }
}

TEST_F(VoiceDriverTest, EndlessRepeatPlaysUntilStopped) {
    useManualClock();
    const std::string body = samples(400, 8);  // 50 ms
    start(Voc::header() + Voc::repeat(VoiceBlocks::kEndlessRepeat) + Voc::sound(body, 0, k8000Hz) + Voc::endRepeat() +
          Voc::terminator);
    // 400 ms is enough for about eight 50 ms passes of the body.
    runFor(400ms);
    EXPECT_NE(voiceStatus.load(), 0);
    VoiceDriver::stop();
    EXPECT_TRUE(stopsWithTimeStandingStill());
    EXPECT_EQ(finish(), 0);
    const std::string heard = heardIn(capture(1)).data;
    EXPECT_GT(heard.size(), body.size() * 5);
    // Twenty bodies make 1 s, longer than anything heard, so the capture must be whole passes with
    // no gap or doubled stretch, possibly ending partway through one.
    EXPECT_EQ(heard, repeated(body, 20).substr(0, heard.size()));
}

TEST_F(VoiceDriverTest, LoopOverNothingIsNotRepeated) {
    const std::string part = samples(80, 9);
    // An endless loop whose body holds no sound must be passed over rather than spun in, so the
    // sound after it plays once and output ends within the 1 s wait.
    start(Voc::header() + Voc::repeat(VoiceBlocks::kEndlessRepeat) + Voc::text("only words") + Voc::endRepeat() + Voc::sound(part, 0, k8000Hz) + Voc::terminator);
    waitForEnd(1000ms);
    EXPECT_EQ(voiceStatus.load(), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(heardIn(capture(1)).data, part);
}

TEST_F(VoiceDriverTest, ExtendedAndNewFormatBlocksPlayInTheirOwnFormat) {
    struct Case {
        const char* what;
        std::string voc;
        Heard heard;
    };
    // 4400 bytes divide into whole 4-byte frames of 16-bit stereo; the odd 4410 suits 8-bit mono.
    const std::string pcm16 = samples(4400, 10), stereo = samples(4400, 11), mono = samples(4410, 12);
    // The "part of a frame over" case adds two bytes, less than one 4-byte frame, which must be
    // dropped; the extended constant 59732 gives 22053 Hz in stereo and 44107 Hz in mono, because
    // the rate is shared between the channels.
    const Case cases[] = {
        {"16-bit mono", Voc::header() + Voc::newSound(22050, 16, 1, 4, pcm16) + Voc::terminator, Heard{{22050, 1, 16}, pcm16}},
        {"16-bit stereo", Voc::header() + Voc::newSound(11025, 16, 2, 4, pcm16) + Voc::terminator, Heard{{11025, 2, 16}, pcm16}},
        {"part of a frame over", Voc::header() + Voc::newSound(11025, 16, 2, 4, pcm16 + "ab") + Voc::terminator, Heard{{11025, 2, 16}, pcm16}},
        {"8-bit stereo", Voc::header() + Voc::newSound(22050, 8, 2, 0, stereo) + Voc::terminator, Heard{{22050, 2, 8}, stereo}},
        // 65536 - 256,000,000 / (2 x 22050) = 59732, which gives back 22053 Hz
        {"extended stereo", Voc::header() + Voc::extended(59732, 0, 1) + Voc::sound(stereo, 3, 0) + Voc::terminator, Heard{{22053, 2, 8}, stereo}},
        {"extended mono", Voc::header() + Voc::extended(59732, 0, 0) + Voc::sound(mono, 0, 0) + Voc::terminator, Heard{{44107, 1, 8}, mono}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectHeardAs(c.voc, c.heard);
    }
}

// An fmt chunk of the format given, then the extension.
std::string waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       const std::string& extension = "") {
    // Block align comes from channels and bits, so 16-bit stereo gives 4 bytes per frame.
    return Wav::chunk("fmt ", Wav::formatFields(tag, channels, rate, bits, Wav::blockAlignOf(channels, bits)) + extension);
}

// The stand-in plays a WAV file too: its data chunk, in the format of its fmt chunk.
TEST_F(VoiceDriverTest, WaveFilesPlayTheirDataChunkInItsFormat) {
    const std::string extension = std::string("\x16\x00\x10\x00\x03\x00\x00\x00", 8) + Wav::kPcmGuid;
    const std::string mono = samples(4001, 20), stereo = samples(8800, 21);
    // Each case must play exactly the data chunk's samples: chunks before fmt or after data, and a
    // data length of 0xFFFFFFFF that runs to the end of the file, must not add samples or cut
    // them.
    const struct {
        const char* what;
        std::string file;
        Heard heard;
    } cases[] = {
        {"8-bit mono of odd length behind a LIST, a chunk after it",
         Wav::riff(Wav::chunk("LIST", "INFOabc", '\x7F') + waveFormat(1, 1, 8000, 8) +
                   Wav::chunk("data", mono, '\x7F') + Wav::chunk("note", "not sound", '\x7F')),
         Heard{{8000, 1, 8}, mono}},
        {"16-bit stereo, extensible", Wav::riff(waveFormat(0xFFFE, 2, 22050, 16, extension) + Wav::chunk("data", stereo)),
         Heard{{22050, 2, 16}, stereo}},
        {"streamed: data to the end of the file",
         Wav::riff(waveFormat(1, 2, 11025, 8) + Wav::chunk("data", 0xFFFFFFFF, stereo), 0xFFFFFFFF),
         Heard{{11025, 2, 8}, stereo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectHeardAs(c.file, c.heard);
    }
    // Neither file can play: one has a 32-bit format, the other puts its data chunk before fmt.
    const std::string unplayable[] = {
        Wav::riff(waveFormat(3, 1, 8000, 32) + Wav::chunk("data", stereo)),
        Wav::riff(Wav::chunk("data", mono, '\x7F') + waveFormat(1, 1, 8000, 8)),
    };
    for (const std::string& file : unplayable) {
        start(file);
        waitForEnd();
        // Play accepts these files; the refusal appears only at lastError.
        EXPECT_NE(finish(), 0);
    }
}

TEST_F(VoiceDriverTest, PackedOrUnplayableDataIsADriverError) {
    struct Case {
        const char* what;
        std::string voc;
    };
    const std::string data = samples(400, 13);
    const Case cases[] = {
        {"packed type 1", Voc::header() + Voc::sound(data, 1, k8000Hz) + Voc::terminator},
        {"packed extended", Voc::header() + Voc::extended(59732, 1, 0) + Voc::sound(data, 0, 0) + Voc::terminator},
        {"4-bit ADPCM type 9", Voc::header() + Voc::newSound(8000, 4, 1, 1, data) + Voc::terminator},
        {"16-bit codec with 8 bits", Voc::header() + Voc::newSound(8000, 8, 1, 4, data) + Voc::terminator},
        {"continuation before any sound", Voc::header() + Voc::continuation(data) + Voc::terminator},
        {"rate beyond any card", Voc::header() + Voc::newSound(4000000, 16, 2, 4, data) + Voc::terminator},
        {"extended rate beyond any card", Voc::header() + Voc::extended(65535, 0, 0) + Voc::sound(data, 0, 0) + Voc::terminator},
        {"sound block too short for its fields", Voc::header() + Voc::newSound(8000, 8, 1, 0, "") + Voc::terminator},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.voc;
        // Only the "too short" case is altered, so that its block length is smaller than its own
        // fields.
        if (std::string(c.what).find("too short") != std::string::npos) {
            bytes[27] = 4;  // declares 4 bytes where a type 9 block needs 12
            // Keeps the file header, the block's type and length bytes, and the four bytes it now
            // declares.
            bytes.resize(26 + 4 + 4);
        }
        writeFile(dir_ / "bad.voc", bytes);
        ASSERT_EQ(VoiceDriver::open(16), 0);
        file_ = Files::openRead((dir_ / "bad.voc").c_str());
        // Each header is good, so play accepts the file; the bad block is found during output,
        // which still ends with status 0, and the error comes from lastError.
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        EXPECT_EQ(waitForEnd(1000ms).back(), 0);
        EXPECT_NE(finish(), 0);
    }
}

// The sinks without a device end their wait on a stop as a device's do: on the manual
// clock no time passes between the stop and the end of output.
TEST_F(VoiceDriverTest, StopEndsOutputMidFileAtOnce) {
    const std::string all = samples(16000, 14);  // 2 s
    // Runs once with the capture sink and once with the silent sink; for the silent sink only the
    // prompt stop is checked.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent sink" : "capture");
        if (silent) {
            AudioOut::chooseSilent();
        } else {
            AudioOut::chooseCapture(dir_ / "heard.wav");
        }
        useManualClock();
        start(Voc::header() + Voc::sound(all, 0, k8000Hz) + Voc::terminator);
        runFor(300ms);
        VoiceDriver::stop();
        EXPECT_TRUE(stopsWithTimeStandingStill());
        EXPECT_EQ(finish(), 0);  // a stop is no error
        if (silent) continue;
        const std::string heard = heardIn(capture(1)).data;
        EXPECT_GT(heard.size(), 1600u);  // 200 ms
        EXPECT_LT(heard.size(), 8000u);  // 1 s
        // A stop cuts the file short but never reorders it, so the capture is an exact prefix.
        EXPECT_EQ(heard, all.substr(0, heard.size()));
    }
}

TEST_F(VoiceDriverTest, PauseHoldsOutputAndResumeGoesOnWhereItWas) {
    useManualClock();
    const std::string all = samples(4000, 15);  // 500 ms
    start(Voc::header() + Voc::sound(all, 0, k8000Hz) + Voc::terminator);
    // 100 ms at 8 kHz is about 800 of the 4000 samples.
    runFor(100ms);
    VoiceDriver::pause();
    ASSERT_TRUE(clock_.waitFor(AudioPacer::holding));  // at once, with time standing still
    // Read mid-play; the size at the pause is the baseline for the held stretch.
    const std::size_t atPause = heardIn(capture(1), false).data.size();
    EXPECT_LT(atPause, all.size());
    runFor(350ms);
    // No sample may reach the capture during 350 ms of held time.
    EXPECT_EQ(heardIn(capture(1), false).data.size(), atPause);
    EXPECT_NE(voiceStatus.load(), 0);  // paused output is still output
    VoiceDriver::resume();
    ASSERT_TRUE(clock_.waitFor([] { return !AudioPacer::holding(); }));
    EXPECT_EQ(waitForEnd().back(), 0);
    EXPECT_GE(secondsSinceStart(), 0.5 + 0.35);  // all of it heard, and 350 ms held
    EXPECT_EQ(finish(), 0);
    // After resume the capture is the whole file, with no gap or repeat at the pause.
    EXPECT_EQ(heardIn(capture(1)).data, all);
}

TEST_F(VoiceDriverTest, HandlePositionRunsAheadOfWhatWasHeard) {
    struct Case {
        std::uint16_t units;
        bool wholeFileRead;
    } cases[] = {{1, false}, {16, true}};
    const std::string all = samples(16000, 16);  // 2 s, 16026 bytes with the headers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        AudioOut::chooseCapture(dir_ / "heard.wav");
        start(Voc::header() + Voc::sound(all, 0, k8000Hz) + Voc::terminator, c.units);
        // This test runs on the steady clock, so real time passes while output plays.
        std::this_thread::sleep_for(200ms);
        const std::int64_t position = Files::tell(file_);
        const std::int64_t length = Files::length(file_);
        const auto heard = static_cast<std::int64_t>(heardIn(capture(1), false).data.size());
        // Reading runs ahead of output: the handle is already past every sample heard, plus the
        // header bytes in front of them.
        EXPECT_GT(position, heard + 26 + 6);
        if (c.wholeFileRead) {
            EXPECT_EQ(position, length);
        } else {
            EXPECT_LT(position, length);
        }
        EXPECT_EQ(finish(), 0);
    }
}

TEST_F(VoiceDriverTest, OpenPlayCloseAndOpenAgain) {
    const std::string part = samples(400, 17);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        start(Voc::header() + Voc::sound(part, 0, k8000Hz) + Voc::terminator);
        EXPECT_EQ(waitForEnd().back(), 0);
        EXPECT_EQ(finish(), 0);
        // No capture is chosen between rounds, so each open starts a new capture: heard.wav, then
        // heard-2.wav.
        EXPECT_EQ(heardIn(capture(round)).data, part);
    }
}

// A run plays its input, then its output, probing the card afresh before each.
TEST_F(VoiceDriverTest, ProbeOpenAndPlayTwiceAsARunDoes) {
    const std::string input = samples(400, 21), output = samples(400, 22);
    for (const std::string& part : {input, output}) {
        // The port is set again before each probe, just as each run probes the card afresh.
        sbPort = 0x220;
        ASSERT_NE(SoundBlasterProbe::checkCard() & CardFlags::Dsp, 0);
        // 5 is the interrupt set in SetUp.
        ASSERT_EQ(SoundBlasterProbe::findIrq(), 5);
        start(Voc::header() + Voc::sound(part, 0, k8000Hz) + Voc::terminator);
        EXPECT_EQ(waitForEnd().back(), 0);
        EXPECT_EQ(finish(), 0);
    }
    EXPECT_EQ(heardIn(capture(1)).data, input);
    EXPECT_EQ(heardIn(capture(2)).data, output);
}

TEST_F(VoiceDriverTest, OpenFailsWithoutADspOrABuffer) {
    struct Case {
        const char* what;
        std::uint16_t port;
        std::uint16_t line;
        std::uint16_t units;
    } cases[] = {
        {"no DSP at the port", 0x240, 5, 16},
        {"a line the card cannot use", 0x220, 4, 16},
        {"no buffer", 0x220, 5, 0},
        {"a buffer beyond one segment", 0x220, 5, 17},
    };
    // Written once; every case fails at open, before the file could matter.
    writeFile(dir_ / "sound.voc", Voc::header() + Voc::sound(samples(80, 18), 0, k8000Hz) + Voc::terminator);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sbPort = c.port;
        sbIrq.store(c.line);
        EXPECT_NE(VoiceDriver::open(c.units), 0);
        file_ = Files::openRead((dir_ / "sound.voc").c_str());
        // After a failed open, play must be refused as well and leave the status word at 0, with
        // finish reporting the error.
        EXPECT_NE(VoiceDriver::play(file_), 0);
        EXPECT_EQ(voiceStatus.load(), 0);
        EXPECT_NE(finish(), 0);
    }
}

TEST_F(VoiceDriverTest, PlayRefusesAFileThatIsNotAVoiceFile) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"other signature", "Creative Noise File\x1A\x1A\x00\x0A\x01\x29\x11"},
        {"first block inside the header", std::string("Creative Voice File\x1A\x10\x00\x0A\x01\x29\x11", 26)},
        {"cut in the header", "Creative Voice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir_ / "other.voc", c.bytes);
        ASSERT_EQ(VoiceDriver::open(16), 0);
        file_ = Files::openRead((dir_ / "other.voc").c_str());
        // Unlike bad blocks, a bad header is refused by play itself, and output never starts.
        EXPECT_NE(VoiceDriver::play(file_), 0);
        EXPECT_EQ(voiceStatus.load(), 0);
        EXPECT_NE(finish(), 0);
    }
}

// Whatever follows a good header, the driver ends output without a fault and comes to a
// stop at once when asked.
TEST_F(VoiceDriverTest, GarbageBlocksNeverHangOrFault) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        // Odd seeds: garbage chunks behind the header and fmt chunk of a WAV file.
        std::string bytes = seed % 2 == 0 ? Voc::header()
                                          : std::string("RIFF\xFF\xFF\xFF\xFFWAVE") + waveFormat(1, 2, 8000, 8);
        // The usual linear congruential step drives the bytes, so each seed gives the same garbage
        // on every run.
        unsigned state = seed;
        for (int i = 0; i < 3000; ++i) {
            state = state * 1103515245u + 12345u;
            // Mostly small values, so that block types 1 to 9 and short lengths come up often.
            const unsigned value = (state >> 16) % 4 == 0 ? (state >> 8) & 0xFF : (state >> 8) % 12;
            bytes += static_cast<char>(value);
        }
        writeFile(dir_ / "garbage.voc", bytes);
        AudioOut::chooseCapture(dir_ / "heard.wav");
        // One unit is the smallest buffer open accepts, so the garbage is read in many small
        // pieces.
        ASSERT_EQ(VoiceDriver::open(1), 0);
        file_ = Files::openRead((dir_ / "garbage.voc").c_str());
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        std::this_thread::sleep_for(30ms);
        VoiceDriver::stop();
        EXPECT_EQ(waitForEnd(1000ms).back(), 0);
        // The result is ignored, because garbage may or may not count as an error; only ending
        // without a hang is required.
        finish();
    }
}

TEST_F(VoiceDriverTest, SpeakerOffSendsSilence) {
    writeFile(dir_ / "sound.voc", Voc::header() + Voc::sound(samples(400, 19), 0, k8000Hz) + Voc::terminator);
    ASSERT_EQ(VoiceDriver::open(16), 0);
    VoiceDriver::speaker(0);
    file_ = Files::openRead((dir_ / "sound.voc").c_str());
    ASSERT_EQ(VoiceDriver::play(file_), 0);
    waitForEnd();
    EXPECT_EQ(finish(), 0);
    // With the speaker off, the same number of samples is still sent, each one 0x80.
    EXPECT_EQ(heardIn(capture(1)).data, silence8(400));
}

// Initialisation points the status word back inside the driver: a word given before it
// hears nothing, which is why the program gives its word after.
TEST_F(VoiceDriverTest, StatusWordGivenBeforeInitialisationIsForgotten) {
    writeFile(dir_ / "sound.voc", Voc::header() + Voc::sound(samples(80, 20), 0, k8000Hz) + Voc::terminator);
    std::atomic<std::uint16_t> early{0};
    DiskVoiceDriver::call(DiskVoiceDriver::SetPort, 0x220);
    DiskVoiceDriver::call(DiskVoiceDriver::SetInterrupt, 5);
    DiskVoiceDriver::call(DiskVoiceDriver::SetStatusWord, reinterpret_cast<std::uintptr_t>(&early));
    // Initialise points the status word back inside the driver, which drops the early one.
    ASSERT_EQ(DiskVoiceDriver::call(DiskVoiceDriver::Initialise, 16), 0);
    file_ = Files::openRead((dir_ / "sound.voc").c_str());
    ASSERT_EQ(DiskVoiceDriver::call(DiskVoiceDriver::Play, static_cast<std::uintptr_t>(file_)), 0);
    std::this_thread::sleep_for(50ms);
    // Play would have set any word it held to 0xFFFF, so 0 here shows the early word was never
    // written.
    EXPECT_EQ(early.load(), 0);
    DiskVoiceDriver::call(DiskVoiceDriver::Terminate, 0);
}

TEST(VoiceBlocks, Rates) {
    struct Case {
        std::uint8_t timeConstant;
        std::uint32_t rate;
    } cases[] = {{0, 3906}, {131, 8000}, {156, 10000}, {165, 10989}, {210, 21739}, {255, 1000000}};
    for (const Case& c : cases) EXPECT_EQ(VoiceBlocks::rateOfTimeConstant(c.timeConstant), c.rate) << int{c.timeConstant};

    struct ExtendedCase {
        std::uint16_t timeConstant;
        std::uint16_t channels;
        std::uint32_t rate;
    } extended[] = {{59732, 1, 44107}, {59732, 2, 22053}, {62976, 1, 100000}, {64256, 2, 100000}, {0, 1, 3906}};
    for (const ExtendedCase& c : extended) {
        EXPECT_EQ(VoiceBlocks::rateOfExtended(c.timeConstant, c.channels), c.rate) << c.timeConstant << "/" << c.channels;
    }
}

TEST(VoiceBlocks, NewSoundFormats) {
    struct Case {
        std::uint32_t rate;
        std::uint8_t bits;
        std::uint8_t channels;
        std::uint16_t codec;
        bool playable;
    } cases[] = {
        {44100, 8, 1, 0, true},   {44100, 16, 2, 4, true}, {8000, 8, 2, 0, true},
        {8000, 16, 1, 0, false},  {8000, 8, 1, 4, false},  {8000, 4, 1, 1, false}, {8000, 3, 1, 2, false},
        {8000, 2, 1, 3, false},   {8000, 8, 1, 6, false},  {8000, 8, 1, 7, false}, {8000, 4, 1, 0x200, false},
        {8000, 8, 3, 0, false},   {8000, 8, 0, 0, false},  {0, 8, 1, 0, false},
    };
    // The playable rows are 8-bit mono or stereo with codec 0, and 16-bit with codec 4; codec 0 at
    // 16 bits, codec 4 at 8 bits, other codecs, 0 or 3 channels and a rate of 0 are all refused.
    for (const Case& c : cases) {
        const auto format = VoiceBlocks::formatOfNewSound(c.rate, c.bits, c.channels, c.codec);
        EXPECT_EQ(format.has_value(), c.playable) << c.rate << " " << int{c.bits} << " " << int{c.channels} << " " << c.codec;
        if (format.has_value()) {
            EXPECT_EQ(*format, (AudioOut::Format{c.rate, c.channels, c.bits}));
        }
    }
}

}  // namespace
