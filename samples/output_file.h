// The output file of a walk, written through a buffer so that every write to the disk
// starts and ends on a 32 KB boundary of the file: writes that begin or end inside a page
// make the file system zero and merge partial pages, which costs a copy as much again.
#pragma once

#include <cstdint>

namespace OutputFile {
// Creates (or empties) outputPath and sets outputWritten; error 6 if it cannot.
void create();
// Appends bytes; error 6 when a write fails.
void put(const void* bytes, std::int64_t count);
// Writes what is left and closes; error 6 when that fails.
void close();
}  // namespace OutputFile
