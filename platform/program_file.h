// The running program's own file: where an initialised variable's bytes lie in it, and
// replacing those bytes. Linux refuses to open a running executable for writing, so the
// file is replaced by a patched copy renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ProgramFile {
// The file offset from which the loader initialised the object at address, or -1.
std::int64_t offsetOf(const void* address);
// Replaces size bytes at offset of the file at path. False, with the file untouched and
// no copy left behind, on any failure (including a file this user may not write).
bool patch(const char* path, std::int64_t offset, const void* bytes, std::size_t size);
}
