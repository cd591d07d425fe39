// The noise reduction itself: blocks lying wholly inside the hiss band are scaled
// toward the zero line.
#pragma once

#include <cstdint>

// Samples changed so far in this run; only the gate adds to it.
extern std::int64_t changeCount;

namespace HissGate {
// Gates one buffer in place (1 to 32768 samples); the block grid starts at its offset 0.
void process(std::uint8_t* samples, std::int32_t length);
}
