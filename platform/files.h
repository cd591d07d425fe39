// The DOS file services over POSIX files. Names are DOS-style: "\" separates
// directories like "/", and every component is matched case-insensitively (an exact
// match wins, else the first match in byte order). A file that does not exist is created
// with its last component in lower case. Binary I/O, 64-bit lengths and positions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Files {

using Handle = int;
constexpr Handle kNoHandle = -1;

// Size of a name buffer: the host's longest path, terminating zero included.
constexpr std::size_t kMaxPath = 4096;

// The host path a DOS-style name stands for (existing components matched
// case-insensitively, a missing last component in lower case). False if it cannot fit.
bool resolveName(const char* name, char* hostPath, std::size_t size);

Handle openRead(const char* name);
// Why the last open on this thread failed: nothing under that name (or a directory),
// a file this user may not open, or a failing file system.
enum class OpenFailure { Missing, Denied, Failed };
OpenFailure lastOpenFailure();

// Creates or truncates for writing; the file is remembered as created by this run.
Handle create(const char* name);

// Reads up to count bytes; fewer only at the end of the file. -1 on an I/O error.
std::int64_t read(Handle file, void* buffer, std::int64_t count);
// Writes all count bytes, or returns false.
bool write(Handle file, const void* buffer, std::int64_t count);
// Positions from the start of the file.
bool seek(Handle file, std::int64_t position);
// Moves the position forward (or back) from where it is.
bool skip(Handle file, std::int64_t distance);
// The current position, -1 on error.
std::int64_t tell(Handle file);
// The length of an open file, -1 on error.
std::int64_t length(Handle file);
// False when the close reports an error (a last write that could not be completed).
bool close(Handle file);
// Closes every handle this program has open.
void closeAll();

// True when both names lead to one file (same device and inode).
bool sameFile(const char* a, const char* b);

// Deletes the regular file that this run created under that name (following a
// symbolic link to the file it leads to). Anything else, a device, a pipe, or a file
// swapped in since, is left alone. True if a file was deleted.
bool removeCreated(const char* name);

}  // namespace Files
