#include <chrono>
#include <thread>

#include "platform/audio_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames a second of the stream being paced.
std::uint32_t paceRate = 8000;
// When everything queued so far will have been heard.
Clock::time_point heardUntil{};
// While paused: how much was still to be heard when the pause began.
bool paused = false;
Clock::duration leftAtPause{};

}  // namespace

namespace AudioPacer {

void reset() {
    heardUntil = Clock::now();
    paused = false;
}

void setRate(std::uint32_t rate) { paceRate = rate == 0 ? 1 : rate; }

void queue(std::size_t frames) {
    const Clock::time_point now = Clock::now();
    if (heardUntil < now) heardUntil = now;  // the sink ran dry: it starts again from now
    heardUntil += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / paceRate));
    std::this_thread::sleep_until(heardUntil - std::chrono::milliseconds(AudioOut::kLatencyMs));
}

void pause(bool on) {
    if (on == paused) return;
    paused = on;
    const Clock::time_point now = Clock::now();
    if (on) {
        leftAtPause = heardUntil > now ? heardUntil - now : Clock::duration::zero();
    } else {
        heardUntil = now + leftAtPause;
    }
}

bool drain() {
    std::this_thread::sleep_until(heardUntil);
    return true;
}

void drop() { heardUntil = Clock::now(); }

}  // namespace AudioPacer
