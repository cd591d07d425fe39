// Finding and classifying the input, naming the output.
#pragma once

#include <cstdint>

#include "samples/sample_kind.h"

extern SampleKind inputKind;      // set once by runJob from classifyInput
extern std::int64_t inputLength;  // bytes of the whole input; divisor of every percentage

// The output name when none is given: processed, then removed at the end.
constexpr const char* kScratchOutput = "(NONE)";

bool fileExists(const char* path);
std::int64_t fileLength(const char* path);

bool resolveInput();
SampleKind classifyInput();
void nameOutput();
