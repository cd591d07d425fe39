#include "platform/audio_out.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "tests/support/wav_reader.h"

namespace {

class AudioOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        home_ = home != nullptr ? home : "";
    }
    void TearDown() override {
        setenv("HOME", home_.c_str(), 1);
        unsetenv("KLARON_CAPTURE_WAV");
        unsetenv("KLARON_AUDIO");
        unsetenv("ALSA_CONFIG_PATH");  // a test that read back the device points it at its own file
        AudioOut::chooseFromEnvironment();
    }
    TempDir dir_;
    std::string home_;
};

std::string dataOf(const std::string& path) { return Wav::read(readFile(path), true).data; }

TEST_F(AudioOutTest, EnvironmentChoosesTheSink) {
    setenv("KLARON_AUDIO", "silent", 1);
    EXPECT_EQ(AudioOut::open(), AudioOut::Sink::Silent);
    AudioOut::close();

    setenv("KLARON_CAPTURE_WAV", (dir_ / "run.wav").c_str(), 1);
    EXPECT_EQ(AudioOut::open(), AudioOut::Sink::Capture);  // capture wins over the silent choice
    AudioOut::close();

    AudioOut::chooseSilent();  // a test's own choice wins over the environment
    EXPECT_EQ(AudioOut::open(), AudioOut::Sink::Silent);
    AudioOut::close();
}

TEST_F(AudioOutTest, EachFormatAndEachStreamGetsItsOwnCaptureFile) {
    struct Case {
        std::string path;
        std::string second;
        std::string third;
    } cases[] = {
        {"cap.wav", "cap-2.wav", "cap-3.wav"},
        {"cap", "cap-2", "cap-3"},
        {"sub.d/cap", "sub.d/cap-2", "sub.d/cap-3"},
    };
    std::filesystem::create_directory(dir_ / "sub.d");
    const std::uint8_t eight[] = {1, 2, 3, 4};
    const std::uint8_t sixteen[] = {5, 6, 7, 8};
    for (const Case& c : cases) {
        AudioOut::chooseCapture(dir_ / c.path);
        ASSERT_EQ(AudioOut::open(), AudioOut::Sink::Capture);
        ASSERT_TRUE(AudioOut::setFormat({8000, 1, 8}));
        ASSERT_EQ(AudioOut::write(eight, 4), 4u);
        ASSERT_TRUE(AudioOut::setFormat({8000, 1, 16}));
        ASSERT_EQ(AudioOut::write(sixteen, 2), 2u);
        AudioOut::close();
        ASSERT_EQ(AudioOut::open(), AudioOut::Sink::Capture);  // the next file played
        ASSERT_TRUE(AudioOut::setFormat({8000, 1, 8}));
        ASSERT_EQ(AudioOut::write(eight, 2), 2u);
        AudioOut::close();
        EXPECT_EQ(dataOf(dir_ / c.path), std::string("\x01\x02\x03\x04"));
        EXPECT_EQ(dataOf(dir_ / c.second), std::string("\x05\x06\x07\x08"));
        EXPECT_EQ(dataOf(dir_ / c.third), std::string("\x01\x02"));
    }
}

// ALSA's null device stands in for a sound card: it takes every format the driver
// sends, so the device path runs here as on a machine with a card.
TEST_F(AudioOutTest, SoundDeviceTakesEachFormatInTurn) {
    writeFile(dir_ / ".asoundrc", "pcm.!default { type null }\n");
    setenv("HOME", dir_.path().c_str(), 1);
    ASSERT_EQ(AudioOut::open(), AudioOut::Sink::Device);
    std::uint8_t frames[4000] = {};
    const AudioOut::Format formats[] = {{8000, 1, 8}, {8000, 1, 8}, {22050, 2, 16}, {44100, 1, 16}, {11025, 2, 8}};
    for (const AudioOut::Format& format : formats) {
        EXPECT_TRUE(AudioOut::setFormat(format));
        EXPECT_EQ(AudioOut::write(frames, sizeof frames / format.frameBytes()), sizeof frames / format.frameBytes());
    }
    AudioOut::pause();
    AudioOut::resume();
    EXPECT_EQ(AudioOut::write(frames, 100), 100u);
    AudioOut::drop();
    AudioOut::drain();
    AudioOut::close();
}

// What the device is given, read back through ALSA's file plugin: every frame written,
// once and in order, however it was handed over (pieces shorter and longer than the
// device's period, gathered into whole periods and the rest sent at the end), then a
// period of silence (a server may hold back or lose the last of a stream, which must then
// be silence), and nothing more, however often the end is waited for. 8-bit sound is
// given as 16-bit, whose silence is zero: a server that fills a gap or an end with zero
// bytes would make unsigned 8-bit sound click at full scale.
TEST_F(AudioOutTest, TheDeviceIsGivenEveryFrameOnceInOrderThenAPeriodOfSilence) {
    struct Case {
        AudioOut::Format format;
        std::vector<std::size_t> pieces;  // frames handed over in each write
    };
    const Case cases[] = {
        {{8000, 1, 8}, {400, 400, 400, 300, 1, 2000, 7}},
        {{11025, 2, 16}, {551, 551, 3000, 551, 100}},
        {{22050, 1, 8}, {10, 20, 30}},
        {{11025, 1, 8}, {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        // The library reads its configuration again only when the list of its files changes.
        const std::string heard = dir_ / ("heard" + std::to_string(++number) + ".raw");
        const std::string config = dir_ / ("alsa" + std::to_string(number) + ".conf");
        writeFile(config, "pcm.!default { type file slave.pcm { type null } file \"" + heard + "\" format \"raw\" }\n");
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        ASSERT_EQ(AudioOut::open(), AudioOut::Sink::Device);
        ASSERT_TRUE(AudioOut::setFormat(c.format));
        std::string sound;
        for (std::size_t frames : c.pieces) {
            std::string piece(frames * c.format.frameBytes(), '\0');
            for (char& byte : piece) byte = static_cast<char>(sound.size() * 7 / 5 + (&byte - piece.data()));
            EXPECT_EQ(AudioOut::write(reinterpret_cast<const std::uint8_t*>(piece.data()), frames), frames);
            sound += piece;
        }
        EXPECT_TRUE(AudioOut::drain());
        EXPECT_TRUE(AudioOut::drain());
        AudioOut::close();

        // Each unsigned byte b is the signed 16-bit sample (b - 128) * 256, little-endian.
        std::string expected;
        for (char byte : sound) {
            if (c.format.bits == 16) {
                expected += byte;
            } else {
                expected += '\0';
                expected += static_cast<char>(byte ^ '\x80');
            }
        }
        const std::size_t silentFrames = sound.empty() ? 0 : c.format.rate * AudioOut::kEndSilenceMs / 1000;
        expected.append(silentFrames * c.format.channels * 2, '\0');
        const std::string given = readFile(heard);
        SCOPED_TRACE(std::to_string(c.format.rate) + " Hz, " + std::to_string(c.format.bits) + " bits");
        EXPECT_TRUE(given == expected) << given.size() << " bytes given for " << expected.size();
    }
}

TEST_F(AudioOutTest, CaptureThatCannotBeWrittenFailsTheStream) {
    AudioOut::chooseCapture(dir_ / "missing/cap.wav");
    ASSERT_EQ(AudioOut::open(), AudioOut::Sink::Capture);
    EXPECT_FALSE(AudioOut::setFormat({8000, 1, 8}));
    AudioOut::close();
}

}  // namespace
