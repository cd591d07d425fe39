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
    // Returns true once now() has reached when, false as soon as interrupted() answers
    // true: a stop or pause asked for on another thread ends the pacer's wait at once.
    virtual bool sleepUntil(Moment when) = 0;

protected:
    ~Clock() = default;
};

// The clock from now on; nullptr for the steady clock. Set while no stream is open.
void useClock(Clock* clock);

// Whether AudioOut::interrupt() was called since the last look; clears it.
bool interrupted();

// True while output is paused, from the moment the pause reached the pacer.
bool holding();

}  // namespace AudioPacer
