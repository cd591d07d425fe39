// What the three walkers share: copying a stretch of the input to the output chunk by
// chunk, through the gate or not, and the end of a walk.
#pragma once

#include <cstdint>

#include "base/error_exit.h"
#include "platform/files.h"

// The input for the walk, at its first byte, and its length; the caller closes it. It is
// the file resolveInput opened (inputFile) or, when none is open (a walk on its own),
// opened here by name: a file that cannot be is error 5.
Files::Handle takeInput(std::int64_t& length);
// Closes the input when no walk took it.
void closeInput();

// The start of every walk, once the input is open: the output created (error 6 if it
// cannot be) and the progress figures begun afresh.
void startWalk();

// Copies count bytes from the input's position, at bytes into the file, to the output in
// chunks of at most kChunkSize, the progress shown before each; with gate set each chunk
// passes through the hiss gate, whose block grid so restarts at the first byte and every
// kChunkSize bytes after it. The bytes are read many chunks at a time. A read that fails
// is error 5; one that ends early, a file cut short, is error cut once the whole chunks
// before the cut have gone the usual way.
// The last piece may still be going out when it returns.
void copyChunks(Files::Handle input, std::int64_t at, std::int64_t count, bool gate, ErrorCode cut);

// The way out for a fault of the input found between two copies: once the piece still
// going out is known to be written, as in a copy made one call at a time, where a write
// that failed before it would have been met first. reason: errno of a read that failed,
// 0 for an input cut short or malformed.
[[noreturn]] void failWalk(ErrorCode code, int reason);

// The end of every walk, at bytes into the input: the last progress figure, both files
// closed, and in plain mode the figure blanked and the line ended.
void finishWalk(Files::Handle input, std::int64_t at);
