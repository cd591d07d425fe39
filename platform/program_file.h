// The running program's own file: where an initialised variable's bytes lie in it, and
// replacing those bytes. Linux refuses to open a running executable for writing, so the
// file is replaced by a patched copy renamed over it, never written in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ProgramFile {
// The file offset from which the loader initialised the object at address, or -1.
std::int64_t offsetOf(const void* address);

// Saves take turns on a lock file beside the program file, which only a user who may
// write that directory can make and only one who may write the lock file can take (it
// has the program file's owner, group and mode). Busy while another save holds it.
enum class Lock { Taken, Busy, Failed };
Lock tryLock(const char* path);
// Lets go of the lock and removes its file; safe from any thread, and when not held.
void unlock();
// The lock file's path, for a message about the wait.
const char* lockPath();

// Replaces size bytes at offset of the file at path, which must be this very build of
// the running program. False, with the file untouched and no copy left behind, on any
// failure (a file this user may not write, another program, another build).
bool patch(const char* path, std::int64_t offset, const void* bytes, std::size_t size);

// Why the last tryLock or patch failed, as a user reads it.
const char* failureReason();
}
