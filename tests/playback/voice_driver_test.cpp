#include "playback/voice_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_out.h"
#include "platform/disk_voice_driver.h"
#include "platform/files.h"
#include "platform/pc_machine.h"
#include "platform/voice_blocks.h"
#include "playback/sound_blaster_probe.h"
#include "run_program.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Time constants of the rates used here.
constexpr std::uint8_t k8000Hz = 131;
constexpr std::uint8_t k10000Hz = 156;
constexpr std::uint8_t k20000Hz = 206;

// Samples that differ from their neighbours, so a lost or doubled stretch shows.
std::string samples(std::size_t count, int seed) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
    return bytes;
}

std::string repeated(const std::string& part, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += part;
    return all;
}

// A voice file built block by block.
class VocFile {
public:
    VocFile() { bytes_ = std::string("Creative Voice File\x1A\x1A\x00\x0A\x01\x29\x11", 26); }
    VocFile& sound(std::uint8_t timeConstant, const std::string& data, std::uint8_t pack = 0) {
        return block(1, std::string{char(timeConstant), char(pack)} + data);
    }
    VocFile& continuation(const std::string& data) { return block(2, data); }
    VocFile& silence(std::uint32_t count, std::uint8_t timeConstant) {
        return block(3, le(count - 1, 2) + char(timeConstant));
    }
    VocFile& marker(std::uint16_t value) { return block(4, le(value, 2)); }
    VocFile& text(const std::string& words) { return block(5, words + '\0'); }
    VocFile& repeat(std::uint16_t count) { return block(6, le(count, 2)); }
    VocFile& endRepeat() { return block(7, ""); }
    VocFile& extended(std::uint16_t timeConstant, std::uint8_t pack, std::uint8_t mode) {
        return block(8, le(timeConstant, 2) + char(pack) + char(mode));
    }
    VocFile& newSound(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels, std::uint16_t codec,
                      const std::string& data) {
        return block(9, le(rate, 4) + char(bits) + char(channels) + le(codec, 2) + std::string(4, '\0') + data);
    }
    VocFile& end() {
        bytes_ += '\0';
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    static std::string le(std::uint32_t value, int size) {
        std::string out;
        for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    }
    VocFile& block(std::uint8_t type, const std::string& body) {
        bytes_ += static_cast<char>(type) + le(static_cast<std::uint32_t>(body.size()), 3) + body;
        return *this;
    }
    std::string bytes_;
};

struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::string data;
    bool operator==(const Wav&) const = default;
};

std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A capture read while the driver may still be writing it (complete = false) can have
// its data ahead of the sizes in its header; only a finished one must agree.
Wav readWav(const std::string& path, bool complete = true) {
    const std::string bytes = readFile(path);
    Wav wav;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) {
        ADD_FAILURE() << path << " is not a capture";
        return wav;
    }
    if (complete) {
        EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8) << path;
        EXPECT_EQ(le(bytes, 40, 4), bytes.size() - 44) << path;
    }
    wav.channels = static_cast<std::uint16_t>(le(bytes, 22, 2));
    wav.rate = le(bytes, 24, 4);
    wav.bits = static_cast<std::uint16_t>(le(bytes, 34, 2));
    wav.data = bytes.substr(44);
    return wav;
}

std::string silence8(std::size_t count) { return std::string(count, '\x80'); }

class VoiceDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        PcMachine::powerOn();
        sbPort = 0x220;
        sbIrq.store(5);
        AudioOut::chooseCapture(dir_ / "heard.wav");
    }
    void TearDown() override {
        VoiceDriver::close();
        if (file_ != Files::kNoHandle) Files::close(file_);
        AudioOut::chooseFromEnvironment();
    }

    std::string capture(int segment) const {
        return segment == 1 ? dir_ / "heard.wav" : dir_ / ("heard-" + std::to_string(segment) + ".wav");
    }

    // Opens the driver and starts a file; the test then waits, stops or pauses.
    void start(const VocFile& voc, std::uint16_t units = 16) { start(voc.bytes(), units); }
    void start(const std::string& bytes, std::uint16_t units = 16) {
        writeFile(dir_ / "sound.voc", bytes);
        ASSERT_EQ(VoiceDriver::open(units), 0);
        VoiceDriver::speaker(1);
        file_ = Files::openRead((dir_ / "sound.voc").c_str());
        ASSERT_NE(file_, Files::kNoHandle);
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        startedAt_ = SteadyClock::now();
    }

    // Plays a file to its end, which must have been heard as one stream in that format.
    void expectHeardAs(const std::string& bytes, const Wav& heard) {
        AudioOut::chooseCapture(dir_ / "heard.wav");
        start(bytes);
        waitForEnd();
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(readWav(capture(1)), heard);
        EXPECT_FALSE(exists(capture(2)));
    }

    // Polls the status word until it is 0; returns the values it took, each change once.
    std::vector<std::uint16_t> waitForEnd(std::chrono::milliseconds limit = 5000ms) {
        std::vector<std::uint16_t> seen;
        const auto until = SteadyClock::now() + limit;
        for (;;) {
            const std::uint16_t status = voiceStatus.load();
            if (seen.empty() || seen.back() != status) seen.push_back(status);
            if (status == 0 || SteadyClock::now() > until) break;
            std::this_thread::sleep_for(1ms);
        }
        return seen;
    }

    // The way playback ends a file: stop, ask for errors, close the file, close the driver.
    int finish() {
        VoiceDriver::stop();
        const int error = VoiceDriver::lastError();
        Files::close(file_);
        file_ = Files::kNoHandle;
        VoiceDriver::close();
        return error;
    }

    double secondsSinceStart() const {
        return std::chrono::duration<double>(SteadyClock::now() - startedAt_).count();
    }

    TempDir dir_;
    Files::Handle file_ = Files::kNoHandle;
    SteadyClock::time_point startedAt_;
};

TEST_F(VoiceDriverTest, RateChangesPlayAtEachBlocksRateAndSameRateBlocksJoin) {
    const std::string a = samples(800, 1), b = samples(400, 2), c = samples(200, 3), d = samples(1000, 4);
    start(VocFile()
              .sound(k8000Hz, a)
              .text("between")
              .sound(k8000Hz, b)
              .continuation(c)
              .sound(k10000Hz, d)
              .silence(500, k10000Hz)
              .silence(400, k8000Hz)  // 50 ms, sent in the running 10 kHz format
              .end());
    EXPECT_EQ(waitForEnd().back(), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(readWav(capture(1)), (Wav{8000, 1, 8, a + b + c}));
    EXPECT_EQ(readWav(capture(2)), (Wav{10000, 1, 8, d + silence8(500) + silence8(500)}));
    EXPECT_FALSE(exists(capture(3)));
}

TEST_F(VoiceDriverTest, StatusWordTakesMarkersAsOutputPassesThem) {
    const std::string first = samples(1600, 4), part = samples(800, 5);  // 200 ms, then 100 ms each
    start(VocFile()
              .sound(k8000Hz, first)
              .marker(0x1234)
              .sound(k8000Hz, part)
              .marker(0x0042)
              .marker(0)  // would read as the end: passed over
              .sound(k8000Hz, part)
              .end());
    EXPECT_EQ(voiceStatus.load(), 0xFFFF);  // as soon as play has started output
    EXPECT_EQ(waitForEnd(), (std::vector<std::uint16_t>{0xFFFF, 0x1234, 0x0042, 0}));
    EXPECT_GE(secondsSinceStart(), 0.39);  // the end comes once the last sample is heard
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(readWav(capture(1)).data, first + part + part);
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
        start(VocFile().repeat(c.count).sound(k20000Hz, body).text("in the loop").endRepeat().sound(k20000Hz, after).end(),
              c.units);
        waitForEnd();
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(readWav(capture(1)).data, repeated(body, c.plays) + after);
    }
}

TEST_F(VoiceDriverTest, EndlessRepeatPlaysUntilStopped) {
    const std::string body = samples(400, 8);  // 50 ms
    start(VocFile().repeat(VoiceBlocks::kEndlessRepeat).sound(k8000Hz, body).endRepeat().end());
    std::this_thread::sleep_for(400ms);
    EXPECT_NE(voiceStatus.load(), 0);
    VoiceDriver::stop();
    const auto stopped = SteadyClock::now();
    EXPECT_EQ(waitForEnd(1000ms).back(), 0);
    EXPECT_LT(SteadyClock::now() - stopped, 250ms);  // at once, give or take a loaded machine
    EXPECT_EQ(finish(), 0);
    const std::string heard = readWav(capture(1)).data;
    EXPECT_GT(heard.size(), body.size() * 5);
    EXPECT_EQ(heard, repeated(body, 20).substr(0, heard.size()));
}

TEST_F(VoiceDriverTest, LoopOverNothingIsNotRepeated) {
    const std::string part = samples(80, 9);
    start(VocFile().repeat(VoiceBlocks::kEndlessRepeat).text("only words").endRepeat().sound(k8000Hz, part).end());
    waitForEnd(1000ms);
    EXPECT_EQ(voiceStatus.load(), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(readWav(capture(1)).data, part);
}

TEST_F(VoiceDriverTest, ExtendedAndNewFormatBlocksPlayInTheirOwnFormat) {
    struct Case {
        const char* what;
        VocFile voc;
        Wav heard;
    };
    const std::string pcm16 = samples(4400, 10), stereo = samples(4400, 11), mono = samples(4410, 12);
    const Case cases[] = {
        {"16-bit mono", VocFile().newSound(22050, 16, 1, 4, pcm16).end(), Wav{22050, 1, 16, pcm16}},
        {"16-bit stereo", VocFile().newSound(11025, 16, 2, 4, pcm16).end(), Wav{11025, 2, 16, pcm16}},
        {"part of a frame over", VocFile().newSound(11025, 16, 2, 4, pcm16 + "ab").end(), Wav{11025, 2, 16, pcm16}},
        {"8-bit stereo", VocFile().newSound(22050, 8, 2, 0, stereo).end(), Wav{22050, 2, 8, stereo}},
        // 65536 - 256,000,000 / (2 x 22050) = 59732, which gives back 22053 Hz
        {"extended stereo", VocFile().extended(59732, 0, 1).sound(0, stereo, 3).end(), Wav{22053, 2, 8, stereo}},
        {"extended mono", VocFile().extended(59732, 0, 0).sound(0, mono).end(), Wav{44107, 1, 8, mono}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectHeardAs(c.voc.bytes(), c.heard);
    }
}

// A RIFF WAVE file built chunk by chunk.
std::string waveChunk(const char* tag, const std::string& body, std::uint32_t length) {
    std::string chunk = std::string(tag, 4);
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>((length >> (8 * i)) & 0xFF);
    return chunk + body + (body.size() % 2 == 1 && body.size() == length ? "\x7F" : "");
}
std::string waveChunk(const char* tag, const std::string& body) {
    return waveChunk(tag, body, static_cast<std::uint32_t>(body.size()));
}
std::string waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       const std::string& extension = "") {
    std::string fields;
    const auto put = [&fields](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) fields += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t frame = channels * bits / 8u;
    put(tag, 2), put(channels, 2), put(rate, 4), put(rate * frame, 4), put(frame, 2), put(bits, 2);
    return waveChunk("fmt ", fields + extension);
}
std::string wave(const std::string& chunks, std::uint32_t length = 0) {
    const std::uint32_t declared = length != 0 ? length : static_cast<std::uint32_t>(4 + chunks.size());
    return waveChunk("RIFF", "WAVE" + chunks, declared);
}

// The stand-in plays a WAV file too: its data chunk, in the format of its fmt chunk.
TEST_F(VoiceDriverTest, WaveFilesPlayTheirDataChunkInItsFormat) {
    const std::string pcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    const std::string extension = std::string("\x16\x00\x10\x00\x03\x00\x00\x00", 8) + pcmGuid;
    const std::string mono = samples(4001, 20), stereo = samples(8800, 21);
    const struct {
        const char* what;
        std::string file;
        Wav heard;
    } cases[] = {
        {"8-bit mono of odd length behind a LIST, a chunk after it",
         wave(waveChunk("LIST", "INFOabc") + waveFormat(1, 1, 8000, 8) + waveChunk("data", mono) +
              waveChunk("note", "not sound")),
         Wav{8000, 1, 8, mono}},
        {"16-bit stereo, extensible", wave(waveFormat(0xFFFE, 2, 22050, 16, extension) + waveChunk("data", stereo)),
         Wav{22050, 2, 16, stereo}},
        {"streamed: data to the end of the file",
         wave(waveFormat(1, 2, 11025, 8) + waveChunk("data", stereo, 0xFFFFFFFF), 0xFFFFFFFF),
         Wav{11025, 2, 8, stereo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectHeardAs(c.file, c.heard);
    }
    const std::string unplayable[] = {
        wave(waveFormat(3, 1, 8000, 32) + waveChunk("data", stereo)),
        wave(waveChunk("data", mono) + waveFormat(1, 1, 8000, 8)),
    };
    for (const std::string& file : unplayable) {
        start(file);
        waitForEnd();
        EXPECT_NE(finish(), 0);
    }
}

TEST_F(VoiceDriverTest, PackedOrUnplayableDataIsADriverError) {
    struct Case {
        const char* what;
        VocFile voc;
    };
    const std::string data = samples(400, 13);
    const Case cases[] = {
        {"packed type 1", VocFile().sound(k8000Hz, data, 1).end()},
        {"packed extended", VocFile().extended(59732, 1, 0).sound(0, data).end()},
        {"4-bit ADPCM type 9", VocFile().newSound(8000, 4, 1, 1, data).end()},
        {"16-bit codec with 8 bits", VocFile().newSound(8000, 8, 1, 4, data).end()},
        {"continuation before any sound", VocFile().continuation(data).end()},
        {"rate beyond any card", VocFile().newSound(4000000, 16, 2, 4, data).end()},
        {"extended rate beyond any card", VocFile().extended(65535, 0, 0).sound(0, data).end()},
        {"sound block too short for its fields", VocFile().newSound(8000, 8, 1, 0, "").end()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.voc.bytes();
        if (std::string(c.what).find("too short") != std::string::npos) {
            bytes[27] = 4;  // declares 4 bytes where a type 9 block needs 12
            bytes.resize(26 + 4 + 4);
        }
        writeFile(dir_ / "bad.voc", bytes);
        ASSERT_EQ(VoiceDriver::open(16), 0);
        file_ = Files::openRead((dir_ / "bad.voc").c_str());
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        EXPECT_EQ(waitForEnd(1000ms).back(), 0);
        EXPECT_NE(finish(), 0);
    }
}

TEST_F(VoiceDriverTest, StopEndsOutputMidFile) {
    const std::string all = samples(16000, 14);  // 2 s
    start(VocFile().sound(k8000Hz, all).end());
    std::this_thread::sleep_for(300ms);
    VoiceDriver::stop();
    const auto stopped = SteadyClock::now();
    EXPECT_EQ(waitForEnd(1000ms).back(), 0);
    EXPECT_LT(SteadyClock::now() - stopped, 250ms);
    EXPECT_EQ(finish(), 0);  // a stop is no error
    const std::string heard = readWav(capture(1)).data;
    EXPECT_GT(heard.size(), 1600u);  // 200 ms
    EXPECT_LT(heard.size(), 8000u);  // 1 s
    EXPECT_EQ(heard, all.substr(0, heard.size()));
}

TEST_F(VoiceDriverTest, PauseHoldsOutputAndResumeGoesOnWhereItWas) {
    const std::string all = samples(4000, 15);  // 500 ms
    start(VocFile().sound(k8000Hz, all).end());
    std::this_thread::sleep_for(100ms);
    VoiceDriver::pause();
    std::this_thread::sleep_for(100ms);  // the driver holds at its next 50 ms piece
    const std::size_t atPause = readWav(capture(1), false).data.size();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(readWav(capture(1), false).data.size(), atPause);
    EXPECT_NE(voiceStatus.load(), 0);  // paused output is still output
    VoiceDriver::resume();
    EXPECT_EQ(waitForEnd().back(), 0);
    EXPECT_GE(secondsSinceStart(), 0.5 + 0.3);  // paused for at least 350 ms, less the 60 ms queued
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(readWav(capture(1)).data, all);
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
        start(VocFile().sound(k8000Hz, all).end(), c.units);
        std::this_thread::sleep_for(200ms);
        const std::int64_t position = Files::tell(file_);
        const std::int64_t length = Files::length(file_);
        const auto heard = static_cast<std::int64_t>(readWav(capture(1), false).data.size());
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
        start(VocFile().sound(k8000Hz, part).end());
        EXPECT_EQ(waitForEnd().back(), 0);
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(readWav(capture(round)).data, part);
    }
}

// A run plays its input, then its output, probing the card afresh before each.
TEST_F(VoiceDriverTest, ProbeOpenAndPlayTwiceAsARunDoes) {
    const std::string input = samples(400, 21), output = samples(400, 22);
    for (const std::string& part : {input, output}) {
        sbPort = 0x220;
        ASSERT_NE(SoundBlasterProbe::checkCard() & CardFlags::Dsp, 0);
        ASSERT_EQ(SoundBlasterProbe::findIrq(), 5);
        start(VocFile().sound(k8000Hz, part).end());
        EXPECT_EQ(waitForEnd().back(), 0);
        EXPECT_EQ(finish(), 0);
    }
    EXPECT_EQ(readWav(capture(1)).data, input);
    EXPECT_EQ(readWav(capture(2)).data, output);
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
    writeFile(dir_ / "sound.voc", VocFile().sound(k8000Hz, samples(80, 18)).end().bytes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sbPort = c.port;
        sbIrq.store(c.line);
        EXPECT_NE(VoiceDriver::open(c.units), 0);
        file_ = Files::openRead((dir_ / "sound.voc").c_str());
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
        std::string bytes = seed % 2 == 0 ? VocFile().bytes()
                                          : std::string("RIFF\xFF\xFF\xFF\xFFWAVE") + waveFormat(1, 2, 8000, 8);
        unsigned state = seed;
        for (int i = 0; i < 3000; ++i) {
            state = state * 1103515245u + 12345u;
            // Mostly small values, so that block types 1 to 9 and short lengths come up often.
            const unsigned value = (state >> 16) % 4 == 0 ? (state >> 8) & 0xFF : (state >> 8) % 12;
            bytes += static_cast<char>(value);
        }
        writeFile(dir_ / "garbage.voc", bytes);
        AudioOut::chooseCapture(dir_ / "heard.wav");
        ASSERT_EQ(VoiceDriver::open(1), 0);
        file_ = Files::openRead((dir_ / "garbage.voc").c_str());
        ASSERT_EQ(VoiceDriver::play(file_), 0);
        std::this_thread::sleep_for(30ms);
        VoiceDriver::stop();
        EXPECT_EQ(waitForEnd(1000ms).back(), 0);
        finish();
    }
}

TEST_F(VoiceDriverTest, SpeakerOffSendsSilence) {
    writeFile(dir_ / "sound.voc", VocFile().sound(k8000Hz, samples(400, 19)).end().bytes());
    ASSERT_EQ(VoiceDriver::open(16), 0);
    VoiceDriver::speaker(0);
    file_ = Files::openRead((dir_ / "sound.voc").c_str());
    ASSERT_EQ(VoiceDriver::play(file_), 0);
    waitForEnd();
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(readWav(capture(1)).data, silence8(400));
}

// Initialisation points the status word back inside the driver: a word given before it
// hears nothing, which is why the program gives its word after.
TEST_F(VoiceDriverTest, StatusWordGivenBeforeInitialisationIsForgotten) {
    writeFile(dir_ / "sound.voc", VocFile().sound(k8000Hz, samples(80, 20)).end().bytes());
    std::atomic<std::uint16_t> early{0};
    DiskVoiceDriver::call(DiskVoiceDriver::SetPort, 0x220);
    DiskVoiceDriver::call(DiskVoiceDriver::SetInterrupt, 5);
    DiskVoiceDriver::call(DiskVoiceDriver::SetStatusWord, reinterpret_cast<std::uintptr_t>(&early));
    ASSERT_EQ(DiskVoiceDriver::call(DiskVoiceDriver::Initialise, 16), 0);
    file_ = Files::openRead((dir_ / "sound.voc").c_str());
    ASSERT_EQ(DiskVoiceDriver::call(DiskVoiceDriver::Play, static_cast<std::uintptr_t>(file_)), 0);
    std::this_thread::sleep_for(50ms);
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
    for (const Case& c : cases) {
        const auto format = VoiceBlocks::formatOfNewSound(c.rate, c.bits, c.channels, c.codec);
        EXPECT_EQ(format.has_value(), c.playable) << c.rate << " " << int{c.bits} << " " << int{c.channels} << " " << c.codec;
        if (format.has_value()) {
            EXPECT_EQ(*format, (AudioOut::Format{c.rate, c.channels, c.bits}));
        }
    }
}

}  // namespace
