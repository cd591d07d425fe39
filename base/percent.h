// The percentages the program shows: of the input processed, of the samples changed, of
// a file played.
#pragma once

#include <cstdint>

// value * 100 / total, truncated toward zero, formed in 64 bits so that no file size
// overflows it; 0 when total is 0 (an empty input). Always within 0 to 100: a position
// past the end (a VOC whose data offset points beyond the file, a file that grew since
// it was measured) is 100.
inline std::int32_t percentOf(std::int64_t value, std::int64_t total) {
    if (total <= 0 || value <= 0) return 0;
    if (value >= total) return 100;
    return static_cast<std::int32_t>(value * 100 / total);
}
