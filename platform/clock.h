// The BIOS tick count: the host's monotonic clock since start, 1193182/65536 ticks a
// second (about 18.2).
#pragma once

#include <cstdint>

namespace Clock {
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

std::uint32_t ticks();

// Sleeps until the tick count reaches tick, a key is waiting, or wake() is called: the
// wait of a loop that shows the time and answers keys and the voice driver's status.
// Returns at once when the tick has come, or when a test drives the clock.
void waitUntil(std::uint32_t tick);
// From any thread: ends the current waitUntil() (or the next, when none is under way).
void wake();

// Tests drive the tick count themselves (and waitUntil() then returns at once); nullptr
// returns to the real clock.
void setTickSource(std::uint32_t (*source)());
}
