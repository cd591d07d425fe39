#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/audio_backend.h"
#include "platform/audio_out.h"
#include "platform/audio_pacer_clock.h"
#include "platform/wake.h"

namespace {

using AudioPacer::Moment;

class SteadyClock final : public AudioPacer::Clock {
public:
    Moment now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    bool sleepUntil(Moment when) override {
        for (;;) {
            const Moment left = when - now();
            if (left <= Moment::zero()) return true;
            if (Wake::waitFor(AudioWake::descriptor(), left)) return false;
        }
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

bool interrupted() { return AudioWake::taken(); }

void reset() {
    heardUntil = pacerClock->now();
    paused = false;
    AudioWake::taken();  // an interrupt meant for the last stream is not this one's
}

void setRate(std::uint32_t rate) { paceRate = rate == 0 ? 1 : rate; }

bool queue(std::size_t frames) {
    // A sink that ran dry starts again from now.
    const Moment until = std::max(heardUntil, pacerClock->now()) +
                         std::chrono::duration_cast<Moment>(
                             std::chrono::duration<double>(static_cast<double>(frames) / paceRate));
    if (!pacerClock->sleepUntil(until - std::chrono::milliseconds(AudioOut::kLatencyMs))) return false;
    heardUntil = until;
    return true;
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

bool drain() { return pacerClock->sleepUntil(heardUntil); }

void drop() { heardUntil = pacerClock->now(); }

}  // namespace AudioPacer
