// Inside the file service's disk back end: what its three parts share. DOS names are
// resolved to host paths (files_names.cpp), a file to write is made under a temporary
// name and put in place when complete (files_replacing.cpp), and handles are descriptors
// in a table an error exit closes (files_disk.cpp).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace FilesDisk {

// Handles this program has open, so an error exit can close them all; the replacing
// part's tables are guarded by the same lock, so a way out sees both at one moment. The
// voice driver reads through a handle on its own thread and a signal's way out runs on
// another. The lock is never held across a call that can block for long: the way out of
// a signal takes it too.
extern std::mutex tableLock;
extern std::vector<int> openHandles;

// The host path of a DOS-style name, remembered for the run. False (errno set) for a
// name that ends in a separator, or one too long.
bool resolve(const char* name, std::string& path);
// Forgets every name resolved and every directory listed.
void forgetNames();
// After this run put a file named base in place (placed: a name that resolved to exactly
// that name still does) or deleted one.
void forgetNamesLike(const std::string& base, bool placed);
// The directory part of a host path, its separator kept ("." when it has none), and
// the last component.
std::string directoryOf(const std::string& path);
std::string baseOf(const std::string& path);

// A handle to write what will replace path: remember to count it as created by this run,
// inPlace to let a device or pipe be written in place and a file no rename may replace
// be copied over. -1 with errno (and the reason noted) when it cannot be had.
int replacement(std::string path, bool remember, bool inPlace);
// True for a handle from replacement not yet in place.
bool isPending(int fd);
// Closes a pending file and, when place is true and the close went well, puts it in
// place; else removes it. faulted: the close is to count as failed.
bool finish(int fd, bool place, bool faulted);
// Closes a pending file that will not be put in place, and removes it.
void drop(int fd);
// Removes every pending file, waiting a while for one whose creation is under way. The
// table lock is held (through lock) on entry and let go before the files are removed.
void dropAll(std::unique_lock<std::mutex>& lock);
// Deletes the regular file at real (a path with no links), if this run created it.
bool removeCreatedFile(const char* real, dev_t device, ino_t inode);
// Lets go of the files created so far, as a new process would start.
void forgetCreated();

}  // namespace FilesDisk
