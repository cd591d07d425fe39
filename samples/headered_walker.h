// Copying a flat sample file through the gate, and what both walkers share: the chunk
// buffer, the progress figure and the ESC poll.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "samples/sample_kind.h"

constexpr std::int32_t kChunkSize = 32768;

// The buffer a flat file's header passes through. Sample chunks are read and gated in
// the output's staging window instead (output_file.h), where they are written from.
extern std::uint8_t processingChunk[kChunkSize];

std::int32_t headerSize(SampleKind kind);

namespace HeaderedWalker {
void run();
}

namespace ProgressTracker {
// Shows how much of the input has been consumed: the open input's position.
void update(Files::Handle file);
}

// Ends the run with error 13 if ESC is waiting; any other waiting key is dropped.
void pollAbortKey();
