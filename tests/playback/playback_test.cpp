#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/settings.h"
#include "playback/playback.h"
#include "playback/voice_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "run_program.h"
#include "tests/samples/sample_test_support.h"
#include "tests/screen/fake_screen.h"

namespace {

// The panel's frequency is that of the file being played: for a WAV file its fmt chunk's
// rate, for a VOC file its first sound block's. (With the driver not open, nothing plays.)
TEST(PanelFrequency, IsTheRateOfTheFileBeingPlayed) {
    FakeScreen screen(TerminalColours::Palette256);
    ASSERT_TRUE(fullScreen());
    TempDir dir;
    const SampleKind savedKind = inputKind;
    const struct {
        SampleKind kind;
        std::string file;
        const char* shown;
    } rows[] = {
        {SampleKind::Wav, Wav::file("samples", 2, 22050), "Frequency: 22050 Hertz"},
        {SampleKind::Wav, Wav::riff(Wav::fmt(1, 44100, 16) + Wav::chunk("data", "ab")), "Frequency: 0 Hertz    "},
        {SampleKind::Voc, Voc::header() + Voc::sound("samples", 0, 131) + Voc::terminator, "Frequency: 8000 Hertz "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        writeFile(dir / "played", row.file);
        inputKind = row.kind;
        Playback::streamFile((dir / "played").c_str());
        EXPECT_EQ(FakeScreen::codes(5, 5, 22), row.shown);
    }
    inputKind = savedKind;
}

TEST(FormatHms, ShowsHoursMinutesSeconds) {
    struct Row {
        std::uint16_t seconds;
        const char* text;
    } rows[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {65535, "18:12:15"}};
    for (const Row& row : rows) {
        char text[9];
        formatHms(row.seconds, text);
        EXPECT_STREQ(text, row.text);
    }
}

// A clock that moves one tick every time it is read.
std::uint32_t fakeNow = 0;
std::uint32_t steppingClock() { return fakeNow++; }

// Plays "forever" (the status word stays up) and tells how many ticks passed before the
// time limit stopped the loop.
std::uint32_t ticksUntilTimeLimit(std::int16_t time) {
    settings = factorySettings;
    settings.time = time;
    TempDir dir;
    writeFile(dir / "a.voc", std::string(100, 'x'));
    Files::Handle file = Files::openRead((dir / "a.voc").c_str());
    voiceStatus = 0xFFFF;
    fakeNow = 1000;
    Clock::setTickSource(steppingClock);
    testing::internal::CaptureStdout();
    Playback::trackProgress(file);
    std::string closing = testing::internal::GetCapturedStdout();
    Clock::setTickSource(nullptr);
    voiceStatus = 0;
    Files::close(file);
    EXPECT_EQ(closing.substr(0, 5), "[0%] ");
    return fakeNow - 1000 - 1;  // the first reading is the start
}

TEST(TimeLimit, StopsAtTheFirstTickPastTheTimerPlusOneSecond) {
    struct Row {
        std::int16_t time;
        double limitSeconds;
    } rows[] = {
        {3600, 3601}, {0, 1}, {-1, 0}, {-2, 65535}, {-100, 65437},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        // Playback goes on while the elapsed seconds are at most the limit.
        auto expected = static_cast<std::uint32_t>(std::floor(row.limitSeconds * Clock::kTicksPerSecond)) + 1;
        EXPECT_EQ(ticksUntilTimeLimit(row.time), expected);
    }
}

}  // namespace
