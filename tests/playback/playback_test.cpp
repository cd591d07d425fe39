#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "playback/playback.h"
#include "playback/voice_driver.h"
#include "run_program.h"
#include "tests/samples/sample_test_support.h"
#include "tests/screen/fake_screen.h"
#include "tests/support/files_memory.h"

namespace {

// The panel's frequency is that of the file being played: for a WAV file its fmt chunk's
// rate, for a VOC file its first sound block's. (With the driver not open, nothing plays.)
using PanelFrequency = ProgramStateTest;

TEST_F(PanelFrequency, IsTheRateOfTheFileBeingPlayed) {
    FakeScreen screen(TerminalColours::Palette256);
    ASSERT_TRUE(fullScreen());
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
        FilesMemory::store("played", row.file);
        inputKind = row.kind;
        Playback::streamFile("played");
        EXPECT_EQ(FakeScreen::codes(5, 5, 22), row.shown);
    }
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
    settings.time = time;
    FilesMemory::store("a.voc", std::string(100, 'x'));
    Files::Handle file = Files::openRead("a.voc");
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

using TimeLimit = ProgramStateTest;

// Playback goes on while the elapsed seconds are at most the timer plus one, taken in 16
// bits; it stops at the first tick past that. A tick is 65,536 / 1,193,182 s, so the
// limit of L seconds ends at tick floor(L x 1,193,182 / 65,536) + 1.
TEST_F(TimeLimit, StopsAtTheFirstTickPastTheTimerPlusOneSecond) {
    struct Row {
        std::int16_t time;
        std::uint32_t ticks;
    } rows[] = {
        {3600, 65562},     // 3601 s = 65,561.65 ticks
        {0, 19},           // 1 s = 18.21 ticks
        {-1, 1},           // 65,535 + 1 wraps to 0 s: the first tick is past it
        {-2, 1193164},     // 65,535 s = 1,193,163.79 ticks
        {-100, 1191380},   // 65,437 s = 1,191,379.56 ticks
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(ticksUntilTimeLimit(row.time), row.ticks);
    }
}

}  // namespace
