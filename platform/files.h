// The DOS file services over POSIX files. Names are DOS-style: "\" separates
// directories like "/", and every component is matched case-insensitively (an exact
// match wins, else the first match in byte order). A file that does not exist is created
// with its last component in lower case. A name that ends in a separator is a directory
// and never opens as a file. Binary I/O, 64-bit lengths and positions.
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
// A name is resolved once a run, at its first use, and remembered: the run sees its own
// renames and deletions, not those of others. A test that changes files between runs in
// one process starts each afresh.
void forgetNames();

Handle openRead(const char* name);
// Why the last open on this thread failed: nothing under that name (or a directory),
// a file this user may not open, or a failing file system.
enum class OpenFailure { Missing, Denied, Failed };
OpenFailure lastOpenFailure();

// A file to write that will take the name once complete: it is written under a hidden
// temporary name beside the file the name leads to (through symbolic links, where the
// kernel's protected_symlinks rule would follow them; a link that leads nowhere is
// refused), private until it has that file's owner, mode, access ACL and user attributes
// or, for a new file, the mode 0666 and the umask give; closeAndPlace renames it over
// the name. Until then every way out (closeAll) removes it and the name keeps what it
// had. A device or a pipe is opened and emptied in place. A file that may be written but
// not replaced by a rename (its directory takes no new file, or it is another owner's in
// a sticky directory) is written under TMPDIR (else /tmp) and copied over the old
// content by closeAndPlace. The file is remembered as created by this run. A file this
// user may not write is refused.
Handle create(const char* name);
// The same for a host path, not remembered as created, and never written in place: a
// file that cannot be replaced by a rename is refused. Nothing deletes the file once it
// is in place.
Handle createReplacement(const char* hostPath);
// Why the last create, createReplacement, close or closeAndPlace on this thread failed,
// as a user reads it: the rule that refused the name, or the operating system's reason.
const char* lastFailureReason();
// True when anything at all is at the name: a file, a directory, a link that leads
// nowhere.
bool nameTaken(const char* name);

// Reads up to count bytes; fewer only at the end of the file. -1 on an I/O error.
std::int64_t read(Handle file, void* buffer, std::int64_t count);
// Writes all count bytes, or returns false.
bool write(Handle file, const void* buffer, std::int64_t count);
// Writes all count bytes, the way write does, but on a thread of the service's own, and
// returns at once: false only for a failure known now. The bytes must stay as they are
// until writesDone has returned. One such write at a time: this waits for the one before.
bool writeBehind(Handle file, const void* buffer, std::int64_t count);
// Waits for the write handed to writeBehind, if any; false (with errno) when it failed.
bool writesDone();
// Positions from the start of the file.
bool seek(Handle file, std::int64_t position);
// Moves the position forward (or back) from where it is.
bool skip(Handle file, std::int64_t distance);
// The current position, -1 on error.
std::int64_t tell(Handle file);
// The length of an open file, -1 on error.
std::int64_t length(Handle file);
// Closes a file opened for reading (or a device or pipe from create). False when the
// close reports an error. A file from create or createReplacement that is not yet in
// place is not put there by this: it is removed, and the answer is false.
bool close(Handle file);
// Closes a file from create or createReplacement and puts it in place: renamed over its
// name (or copied over the old content). False, and the file removed, when the close
// reports an error (a last write that could not be completed) or the rename fails.
bool closeAndPlace(Handle file);
// Closes a file from create or createReplacement that will not be put in place, and
// removes it.
void abandon(Handle file);
// Closes every handle this program has open and removes every file from create not yet
// put in place, one whose creation is under way on another thread included.
void closeAll();

// What a name leads to (symbolic links followed; a name ending in a separator as the
// directory it names). Missing also when it cannot be looked at.
enum class FileType { Missing, Regular, Directory, Pipe, Terminal, Device, Socket };
FileType typeOf(const char* name);

// True when both names lead to one file (same device and inode).
bool sameFile(const char* a, const char* b);

// Deletes the regular file that this run created under that name (following a
// symbolic link to the file it leads to). Anything else, a device, a pipe, or a file
// swapped in since, is left alone. True if a file was deleted.
bool removeCreated(const char* name);

}  // namespace Files
