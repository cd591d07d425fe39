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
void copyChunks(Files::Handle input, std::int64_t at, std::int64_t count, bool gate, ErrorCode cut);

// The end of every walk, at bytes into the input: the last progress figure, both files
// closed, and in plain mode the figure blanked and the line ended.
void finishWalk(Files::Handle input, std::int64_t at);
