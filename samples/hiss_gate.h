// The noise reduction itself: blocks lying wholly inside the hiss band are scaled
// toward the zero line.
#pragma once

#include <cstdint>

// Samples changed so far in this run; only the gate adds to it.
extern std::int64_t changeCount;

namespace HissGate {
// The gate's state as at program start: no sample changed, every vector width allowed.
void resetState();

// Gates one buffer in place (1 to kChunkSize samples); the block grid starts at its offset 0.
void process(std::uint8_t* samples, std::int32_t length);

// Shows the changes so far and their share of the input on the panel.
void showChanges();

// Caps the vector width the gate uses at bytes (16, 32 or 64; it never goes beyond what
// the processor has), so that tests can run every path on one machine.
void useVectorsUpTo(int bytes);
}
