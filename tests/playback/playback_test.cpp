#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/settings.h"
#include "playback/playback.h"
#include "playback/voice_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "run_program.h"

namespace {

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
