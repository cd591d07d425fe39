// Finding and classifying the input, naming the output.
#pragma once

#include <cstdint>

#include "samples/sample_kind.h"

extern SampleKind inputKind;      // set once by runJob from classifyInput
extern std::int64_t inputLength;  // bytes of the whole input; divisor of every percentage

// value * 100 / total, truncated toward zero, formed in 64 bits so that no file size
// overflows it; 0 when total is 0 (an empty input).
std::int32_t percentOf(std::int64_t value, std::int64_t total);

bool fileExists(const char* path);
std::int64_t fileLength(const char* path);

bool resolveInput();
SampleKind classifyInput();
void nameOutput();
