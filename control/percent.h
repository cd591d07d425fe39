// The percentages the program shows: of the input processed, of the samples changed, of
// a file played.
#pragma once

#include <cstdint>

// value * 100 / total, truncated toward zero, formed in 64 bits so that no file size
// overflows it; 0 when total is 0 (an empty input).
inline std::int32_t percentOf(std::int64_t value, std::int64_t total) {
    return total > 0 ? static_cast<std::int32_t>(value * 100 / total) : 0;
}
