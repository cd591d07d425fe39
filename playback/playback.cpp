#include "playback/playback.h"

#include <atomic>
#include <cstdio>

#include "base/error_exit.h"
#include "base/percent.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "playback/sound_blaster_probe.h"
#include "playback/voice_driver.h"
#include "samples/sample_files.h"
#include "samples/voc_walker.h"
#include "samples/wav_walker.h"
#include "screen/colour_scheme.h"
#include "screen/display.h"
#include "screen/panel_layout.h"
#include "screen/status_screen.h"

bool userAbort = false;
std::uint8_t playbackRow = PanelLayout::kInputRow;

namespace {

// The driver's disk buffer, in units of 4 KB.
constexpr std::uint16_t kBufferUnits = 16;

// Whether the voice driver is open, so that every way out (also a signal's, from
// another thread) can shut it down first.
std::atomic<bool> driverOpen{false};

}  // namespace

namespace Playback {
void resetState() {
    userAbort = false;
    playbackRow = PanelLayout::kInputRow;
}
}  // namespace Playback

namespace {

double seconds(std::int32_t ticks) { return ticks / Clock::kTicksPerSecond; }

// Ticks from one reading to another, signed: right after a pause the start has moved
// past the last reading.
std::int32_t ticksBetween(std::uint32_t from, std::uint32_t to) { return static_cast<std::int32_t>(to - from); }

// The timer plus one, in 16 bits, as unsigned seconds: 3600 plays up to 3601 seconds,
// 0 just over one, -1 stops at once and -2 allows the most.
unsigned timeLimit() { return static_cast<std::uint16_t>(settings.time + 1); }

// How far the driver has read the file, in percent.
int percentRead(Files::Handle file, std::int64_t length) {
    std::int64_t position = Files::tell(file);
    return position < 0 ? 0 : percentOf(position, length);
}

// The first tick at which the loop has something to do that nothing else wakes it for:
// the spinner's next step (full screen), the next refresh of the figures, or the time
// limit running out. A key or a change of the status word ends the wait earlier.
std::uint32_t nextDueTick(std::uint32_t start, std::uint32_t last, std::int32_t elapsed) {
    // The figures refresh once more than a second of ticks lies between two updates.
    const auto secondOfTicks = static_cast<std::uint32_t>(Clock::kTicksPerSecond) + 1;
    const std::uint32_t figures = start + static_cast<std::uint32_t>(elapsed) + secondOfTicks;
    const std::uint32_t limit = start + static_cast<std::uint32_t>(timeLimit() * Clock::kTicksPerSecond) + 1;
    std::uint32_t due = ticksBetween(last, figures) < ticksBetween(last, limit) ? figures : limit;
    if (fullScreen() && ticksBetween(last, last + 1) < ticksBetween(last, due)) due = last + 1;
    return due;
}

// The input's spinner flashes, the output's rotates, so the two plays look different.
SpinStyle spinnerStyle() { return playbackRow == PanelLayout::kInputRow ? SpinStyle::Flash : SpinStyle::Rotate; }

void showFigures(int percent, std::int32_t elapsed) {
    char time[9];
    formatHms(static_cast<std::uint16_t>(seconds(elapsed)), time);
    if (fullScreen()) {
        char text[16];
        std::snprintf(text, sizeof text, "[%d%%]  ", percent);
        StatusScreen::drawBar(percent);
        StatusScreen::putText(time, PanelLayout::kTimeColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
        StatusScreen::putText(text, PanelLayout::kPercentColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
    } else {
        Console::hideCursor();
        Console::saveCursor();
        Console::print("[%d%%] %s", percent, time);
        Console::restoreCursor();
        Console::showCursor();
    }
}

}  // namespace

void formatHms(std::uint16_t total, char* text) {
    std::snprintf(text, 9, "%02d:%02d:%02d", total / 3600, total % 3600 / 60, total % 60);
}

namespace Playback {

void trackProgress(Files::Handle file) {
    std::uint32_t start = Clock::ticks();  // moved on by every pause
    std::uint32_t last = start;
    std::int32_t elapsed = 0;  // ticks, at the last update of the figures
    int key = Keyboard::kNone;

    if (fullScreen()) {
        StatusScreen::drawBar(0);
        StatusScreen::putText("Elapsed:", PanelLayout::kElapsedColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
    }
    std::int64_t length = Files::length(file);

    while (voiceStatus.load() != 0 && !(seconds(ticksBetween(start, last)) > timeLimit())) {
        StatusScreen::spin(spinnerStyle(), PanelLayout::kSpinnerColumn, playbackRow, ColourScheme::kSpinner);
        last = Clock::ticks();
        if (seconds(ticksBetween(start, last)) - seconds(elapsed) > 1.0) {
            elapsed = ticksBetween(start, last);
            showFigures(percentRead(file, length), elapsed);
        }
        if (Keyboard::keyWaiting()) {
            key = Keyboard::readKey();
            if (key == Keyboard::kEnter || key == Keyboard::kEsc) break;
            if (key == Keyboard::kSpace) {
                std::uint32_t pausedAt = Clock::ticks();
                pauseForKey();
                start += Clock::ticks() - pausedAt;
            }
        }
        Clock::waitUntil(nextDueTick(start, last, elapsed));
    }

    VoiceDriver::stop();
    if (key == Keyboard::kEsc) userAbort = true;
    if (!fullScreen()) {
        char time[9];
        formatHms(static_cast<std::uint16_t>(seconds(elapsed)), time);
        Console::print("[%d%%] %s\n", percentRead(file, length), time);
    }
}

void streamFile(const char* path) {
    if (fullScreen()) {
        char rate[32];
        const std::int32_t hertz = inputKind == SampleKind::Wav ? probeWavRate(path) : probeVocRate(path);
        std::snprintf(rate, sizeof rate, "%ld Hertz      ", static_cast<long>(hertz));
        StatusScreen::putText("Frequency: ", PanelLayout::kLabelColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
        StatusScreen::putText(rate, PanelLayout::kFrequencyColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
    }
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) return;  // nothing to play, and nothing to report
    VoiceDriver::speaker(1);
    if (VoiceDriver::play(file) == 0) {
        trackProgress(file);
        const int error = VoiceDriver::lastError();
        if (error != 0) fatalError(ErrorCode::PlaybackError, error == VoiceDriver::kNoBuffer ? "not enough memory" : "");
    } else if (VoiceDriver::lastError() == VoiceDriver::kNoThread) {
        fatalError(ErrorCode::PlaybackError, "no thread to play on (a process or memory limit)");
    }
    Files::close(file);
}

void playFile(const char* path) {
    sbPort = settings.port;
    if ((SoundBlasterProbe::checkCard() & CardFlags::Dsp) == 0) fatalError(ErrorCode::NoSoundBlaster, "");
    if (SoundBlasterProbe::findIrq() == 0) fatalError(ErrorCode::InterruptError, "");
    if (VoiceDriver::open(kBufferUnits) != 0) {
        const bool noMemory = VoiceDriver::lastError() == VoiceDriver::kNoBuffer;
        fatalError(ErrorCode::PlaybackError, noMemory ? "no memory for the sound buffer" : "");
    }
    driverOpen = true;
    streamFile(path);
    // ESC closes the driver on the way out, which waits for no sound device.
    if (userAbort) fatalError(ErrorCode::UserAbort, "");
    driverOpen = false;
    if (VoiceDriver::close() != 0) fatalError(ErrorCode::PlaybackError, "the sound device stopped answering");
}

void pauseForKey() {
    VoiceDriver::pause();
    if (fullScreen()) {
        StatusScreen::putText("            SPACE continue          ", PanelLayout::kKeyHelpColumn, PanelLayout::kKeyRow,
                              ColourScheme::kHeader);
        StatusScreen::putText("SPACE", PanelLayout::kPauseKeyColumn, PanelLayout::kKeyRow, ColourScheme::kKeyName);
    }
    Keyboard::readKey();  // any key goes on; ESC too
    if (fullScreen()) StatusScreen::drawKeyHelp();
    VoiceDriver::resume();
}

void stop() {
    if (driverOpen.load()) VoiceDriver::stop();
}

void shutDown() {
    if (!driverOpen.exchange(false)) return;
    VoiceDriver::stop();
    VoiceDriver::close();
}

}  // namespace Playback
