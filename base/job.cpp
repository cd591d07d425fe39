/*
 * Defines the state one run shares across areas, with initial values that resetState restores
 * between runs.
 */
#include "base/job.h"

char inputPath[Files::kMaxPath];
char outputPath[Files::kMaxPath];
bool outputWritten = false;
SampleKind inputKind = SampleKind::Raw;
std::int64_t inputLength = 0;
Files::Handle inputFile = Files::kNoHandle;

namespace Job {

void resetState() {
    // Only the first byte is cleared, which leaves both names empty strings while the rest of each
    // buffer keeps its old bytes.
    inputPath[0] = outputPath[0] = '\0';
    outputWritten = false;
    inputKind = SampleKind::Raw;
    inputLength = 0;
    inputFile = Files::kNoHandle;
}

}  // namespace Job
