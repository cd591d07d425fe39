// Test-only: the clock the pacer of the sinks without hardware (silent, capture) reads
// and sleeps on, so that a test can run the pace of a device in steps of its own
// instead of sleeping on the wall clock.
#pragma once

#include <chrono>

namespace AudioPacer {

// Time as a distance from any fixed moment.
using Moment = std::chrono::nanoseconds;

class Clock {
public:
    virtual Moment now() = 0;
    // Returns once now() has reached when.
    virtual void sleepUntil(Moment when) = 0;

protected:
    ~Clock() = default;
};

// The clock from now on; nullptr for the steady clock. Set while no stream is open.
void useClock(Clock* clock);

// True while output is paused, from the moment the pause reached the pacer.
bool holding();

}  // namespace AudioPacer
