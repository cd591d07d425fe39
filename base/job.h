// What one run works on, read by every area: the input and output names, the input's
// kind and length, and whether this run has written the output.
#pragma once

#include <cstdint>

#include "base/sample_kind.h"
#include "platform/files.h"

// The input and output names: filled from the command line, completed by the file
// naming (upper case, extensions). They hold the host's longest path.
extern char inputPath[Files::kMaxPath];
extern char outputPath[Files::kMaxPath];

// Set by the walkers as soon as they have created (or emptied) the output: from then on
// an error exit deletes it, and a scratch output is deleted at the end of the run.
extern bool outputWritten;

extern SampleKind inputKind;      // set once by runJob from classifyInput
extern std::int64_t inputLength;  // bytes of the whole input; divisor of every percentage
// The input, open from the moment its name is found until the walk takes it, so that the
// file classified is the file copied and it is opened once.
extern Files::Handle inputFile;

namespace Job {
// As at program start: no names, no input open or classified, nothing written.
void resetState();
}
