// Copying a flat sample file through the gate. Its chunks are read and gated in the
// output's staging window (output_file.h), where they are written from.
#pragma once

#include <cstdint>

#include "base/sample_kind.h"

std::int32_t headerSize(SampleKind kind);

namespace HeaderedWalker {
void run();
}
