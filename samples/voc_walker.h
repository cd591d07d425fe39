// Copying a Creative Voice File block by block, gating its sound blocks.
#pragma once

#include <cstdint>

namespace VocWalker {
void run();
}

// The sample rate in hertz of the first type-1 block of a VOC file, 0 if none.
std::int32_t probeVocRate(const char* path);
