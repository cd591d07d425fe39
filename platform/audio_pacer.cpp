#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_backend.h"
#include "platform/audio_pacer_clock.h"

namespace {

using AudioPacer::Moment;

class SteadyClock final : public AudioPacer::Clock {
public:
    Moment now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleepUntil(Moment when) override {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(when));
    }
};

SteadyClock steadyClock;
AudioPacer::Clock* pacerClock = &steadyClock;

// Frames a second of the stream being paced.
std::uint32_t paceRate = 8000;
// When everything queued so far will have been heard.
Moment heardUntil{};
// While paused: how much was still to be heard when the pause began.
std::atomic<bool> paused{false};
Moment leftAtPause{};

}  // namespace

namespace AudioPacer {

void useClock(Clock* chosen) { pacerClock = chosen != nullptr ? chosen : &steadyClock; }

bool holding() { return paused.load(); }

void reset() {
    heardUntil = pacerClock->now();
    paused = false;
}

void setRate(std::uint32_t rate) { paceRate = rate == 0 ? 1 : rate; }

void queue(std::size_t frames) {
    const Moment now = pacerClock->now();
    if (heardUntil < now) heardUntil = now;  // the sink ran dry: it starts again from now
    heardUntil += std::chrono::duration_cast<Moment>(
        std::chrono::duration<double>(static_cast<double>(frames) / paceRate));
    pacerClock->sleepUntil(heardUntil - std::chrono::milliseconds(AudioOut::kLatencyMs));
}

void pause(bool on) {
    if (on == paused) return;
    const Moment now = pacerClock->now();
    if (on) {
        leftAtPause = heardUntil > now ? heardUntil - now : Moment::zero();
    } else {
        heardUntil = now + leftAtPause;
    }
    paused = on;
}

bool drain() {
    pacerClock->sleepUntil(heardUntil);
    return true;
}

void drop() { heardUntil = pacerClock->now(); }

}  // namespace AudioPacer
