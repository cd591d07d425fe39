/*
 * Sends each Files call to one back end, the disk unless useBackend chose another before the first
 * call, and keeps a per-thread note of why a create or close failed. create, createReplacement,
 * close and closeAndPlace clear that note first, so lastFailureReason tells only of the call just
 * made. Back ends fill the note through noteRefusal and noteFailure.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files_backend.h"

namespace {

// The back end every call goes to; chosen before the first call and kept for the run.
const Files::Backend* backend = &Files::disk;

// Why the last create or close on this thread failed: a rule of this service's own, or
// the operating system's error.
thread_local const char* refusal = nullptr;
// Per thread, so a failure on one thread never shows in another's lastFailureReason.
thread_local int failureErrno = 0;

void clearFailure() {
    refusal = nullptr;
    failureErrno = 0;
}

}  // namespace

namespace Files {

void useBackend(const Backend& chosen) { backend = &chosen; }

bool stepFails(Step step) {
    if (!backend->stepFails(step)) return false;
    // Set here, so a test back end's stepFails needs only to answer; callers then see an ordinary
    // disk error.
    errno = EIO;
    return true;
}

void noteRefusal(const char* reason) { refusal = reason; }

void noteFailure(int error) { failureErrno = error; }

bool resolveName(const char* name, char* hostPath, std::size_t size) {
    std::string path;
    // A path must be shorter than size to leave room for its terminating zero: with size 4096, at
    // most 4095 characters fit, and the copy takes that zero too.
    if (!backend->resolveName(name, path) || path.size() >= size) return false;
    std::memcpy(hostPath, path.c_str(), path.size() + 1);
    return true;
}

void forgetNames() { backend->forgetNames(); }

Handle openRead(const char* name) { return backend->openRead(name); }

OpenFailure lastOpenFailure() {
    // Reads errno as the failed open left it, so it must be asked before any other call changes
    // errno.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return OpenFailure::Missing;
    case EACCES:
    case EPERM:
        return OpenFailure::Denied;
    default:
        return OpenFailure::Failed;
    }
}

Handle create(const char* name) {
    clearFailure();
    return backend->create(name);
}

Handle createReplacement(const char* hostPath) {
    clearFailure();
    return backend->createReplacement(hostPath);
}

const char* lastFailureReason() {
    // A rule's refusal outranks the system error; with neither noted, the answer is an empty
    // string.
    if (refusal != nullptr) return refusal;
    return failureErrno != 0 ? std::strerror(failureErrno) : "";
}

bool nameTaken(const char* name) { return backend->nameTaken(name); }

std::int64_t read(Handle file, void* buffer, std::int64_t count) { return backend->read(file, buffer, count); }

bool write(Handle file, const void* buffer, std::int64_t count) { return backend->write(file, buffer, count); }

bool writeBehind(Handle file, const void* buffer, std::int64_t count) {
    return backend->writeBehind(file, buffer, count);
}

bool writesDone() { return backend->writesDone(); }

bool seek(Handle file, std::int64_t position) { return backend->seek(file, position); }

bool skip(Handle file, std::int64_t distance) { return backend->skip(file, distance); }

std::int64_t tell(Handle file) { return backend->tell(file); }

std::int64_t length(Handle file) { return backend->length(file); }

bool close(Handle file) {
    clearFailure();
    // With place false, a created file not yet in place is removed and the answer is false.
    return backend->close(file, false);
}

bool closeAndPlace(Handle file) {
    clearFailure();
    return backend->close(file, true);
}

void abandon(Handle file) { backend->abandon(file); }

void closeAll() { backend->closeAll(); }

FileType typeOf(const char* name) { return backend->typeOf(name); }

bool sameFile(const char* a, const char* b) { return backend->sameFile(a, b); }

bool removeCreated(const char* name) { return backend->removeCreated(name); }

}  // namespace Files
