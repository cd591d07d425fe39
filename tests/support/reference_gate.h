// The hiss gate written the obvious way, one sample at a time, as the yardstick for the
// fast gate: the differential test compares against it and the benchmark measures
// against it.
#pragma once

#include <cstdint>

namespace ReferenceGate {

struct Params {
    int low;
    int high;
    int kept;          // K, the kept percentage
    std::int32_t size;  // blocks are size + 1 samples
};

// Returns the number of samples in hiss blocks.
inline std::int64_t process(std::uint8_t* samples, std::int32_t length, const Params& p) {
    std::int64_t changed = 0;
    const std::int32_t blockLength = p.size + 1;
    for (std::int32_t start = 0; start < length; start += blockLength) {
        const std::int32_t end = start + blockLength < length ? start + blockLength : length;
        bool hiss = true;
        for (std::int32_t i = start; i < end && hiss; ++i)
            hiss = samples[i] >= p.low && samples[i] <= p.high;
        if (!hiss) continue;
        for (std::int32_t i = start; i < end; ++i)
            samples[i] = static_cast<std::uint8_t>(128 + ((samples[i] - 128) * p.kept) / 100);
        changed += end - start;
    }
    return changed;
}

}  // namespace ReferenceGate
