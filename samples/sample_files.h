// Finding and classifying the input, naming the output.
#pragma once

#include <cstdint>

#include "samples/sample_kind.h"

extern SampleKind inputKind;      // set once by runJob from classifyInput
extern std::int64_t inputLength;  // bytes of the whole input; divisor of every percentage

bool fileExists(const char* path);
std::int64_t fileLength(const char* path);

bool resolveInput();
SampleKind classifyInput();
void nameOutput();
