// Copying a flat sample file through the gate, and what the walkers share: the chunk
// buffer, the progress figure, the ESC poll, the chunk copy and the end of a walk.
#pragma once

#include <cstdint>

#include "control/error_exit.h"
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

// Copies count bytes from the input's position to the output in chunks of at most 32768,
// the progress shown before each; with gate set each chunk passes through the hiss gate,
// whose block grid so restarts at the first byte and every 32768 bytes after it. A read
// that fails is error 5; one that ends early, a file cut short, is error cut.
void copyChunks(Files::Handle input, std::int64_t count, bool gate, ErrorCode cut);

// The end of every walk: the last progress figure, both files closed, and in plain mode
// the figure blanked and the line ended.
void finishWalk(Files::Handle input);
