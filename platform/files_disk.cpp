// The file service's disk back end: every name a host path, every handle a descriptor.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_backend.h"
#include "platform/files_disk.h"

static_assert(Files::kMaxPath >= PATH_MAX);

namespace FilesDisk {

std::mutex tableLock;
std::vector<int> openHandles;

namespace {

using Files::Handle;
using Files::kNoHandle;
using Files::Step;

void remember(int fd) {
    std::lock_guard lock(tableLock);
    openHandles.push_back(fd);
}

void forget(int fd) {
    std::lock_guard lock(tableLock);
    std::erase(openHandles, fd);
}

bool sameIdentity(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

Handle openRead(const char* name) {
    if (Files::stepFails(Step::OpenRead)) return kNoHandle;
    std::string path;
    if (!FilesDisk::resolve(name, path)) return kNoHandle;
    // Non-blocking, so that a named pipe without a writer cannot hang the open; reads
    // block again as usual.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kNoHandle;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A directory opens fine on Linux, but it is no file to read samples from.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kNoHandle;
    }
    remember(fd);
    return fd;
}

// Notes why a create failed, for lastFailureReason.
Handle failed(Handle fd) {
    if (fd < 0) Files::noteFailure(errno);
    return fd;
}

Handle create(const char* name) {
    if (Files::stepFails(Step::Create)) return failed(kNoHandle);
    std::string path;
    if (!FilesDisk::resolve(name, path)) return failed(kNoHandle);
    return failed(FilesDisk::replacement(path, true, true));
}

Handle createReplacement(const char* hostPath) {
    if (Files::stepFails(Step::Create)) return failed(kNoHandle);
    return failed(FilesDisk::replacement(hostPath, false, false));
}

bool nameTaken(const char* name) {
    std::string path;
    struct stat info;
    return FilesDisk::resolve(name, path) && lstat(path.c_str(), &info) == 0;
}

std::int64_t read(Handle file, void* buffer, std::int64_t count) {
    if (Files::stepFails(Step::Read)) return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(file, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// All count bytes to the descriptor, or false with errno.
bool writeAll(int file, const void* buffer, std::int64_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool write(Handle file, const void* buffer, std::int64_t count) {
    if (Files::stepFails(Step::Write)) return false;
    return writeAll(file, buffer, count);
}

// The write behind: one write at a time handed to a thread of its own, so that the
// kernel's copy of one piece into the output runs beside the reading and gating of the
// next on another core. Everything below is under lock but the write itself.
struct WriteBehind {
    std::mutex lock;
    std::condition_variable changed;
    int file = -1;
    const void* bytes = nullptr;
    std::int64_t count = 0;
    bool pending = false;  // handed to the thread and not yet written
    bool failing = false;  // a failing disk's write: nothing goes out, EIO is told
    int failure = 0;       // errno of a write that failed, until writesDone tells it
    pid_t owner = 0;       // the process whose thread serves this
};
// Never destroyed, as the thread waits on it until the process ends; a child forked
// from a process with a writer has no thread of its own and makes another. Set by the
// program thread; read by the signal thread's way out (closeAll) too.
std::atomic<WriteBehind*> behind{nullptr};
constexpr std::size_t kWriterStackBytes = 64 * 1024;

void* writeBehindThread(void* state) {
    WriteBehind& w = *static_cast<WriteBehind*>(state);
    std::unique_lock held(w.lock);
    for (;;) {
        w.changed.wait(held, [&w] { return w.pending; });
        const int file = w.file;
        const void* bytes = w.bytes;
        const std::int64_t count = w.count;
        const bool failing = w.failing;
        held.unlock();
        const int failure = failing ? EIO : writeAll(file, bytes, count) ? 0 : errno;
        held.lock();
        if (w.failure == 0) w.failure = failure;
        w.pending = false;
        w.changed.notify_all();
    }
}

// The writer of this process, started at its first use; false when no thread can be
// had (a limit on threads or memory), and the writes are then made at once.
bool writerReady() {
    const pid_t self = getpid();
    WriteBehind* const current = behind.load();
    if (current != nullptr && current->owner == self) return true;
    auto* fresh = new (std::nothrow) WriteBehind;
    if (fresh == nullptr) return false;
    fresh->owner = self;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWriterStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, writeBehindThread, fresh);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        delete fresh;
        return false;
    }
    behind.store(fresh);
    return true;
}

bool writesDone() {
    WriteBehind* const w = behind.load();
    if (w == nullptr || w->owner != getpid()) return true;
    std::unique_lock held(w->lock);
    w->changed.wait(held, [w] { return !w->pending; });
    if (w->failure == 0) return true;
    errno = w->failure;
    w->failure = 0;
    return false;
}

bool writeBehind(Handle file, const void* buffer, std::int64_t count) {
    // A failing disk fails the write in the order the calls are made, and is told the way
    // a real failure is: by writesDone, once the write would have gone out.
    const bool failing = Files::stepFails(Step::Write);
    // A pipe, a terminal or a device may block for good; a write to one is made here, so
    // that the ways out never wait for it.
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || !writerReady()) {
        return !failing && writeAll(file, buffer, count);
    }
    if (!writesDone()) return false;
    WriteBehind& w = *behind.load();
    {
        std::lock_guard held(w.lock);
        w.file = file;
        w.bytes = buffer;
        w.count = count;
        w.failing = failing;
        w.pending = true;
    }
    w.changed.notify_all();
    return true;
}

bool seek(Handle file, std::int64_t position) {
    if (Files::stepFails(Step::Seek)) return false;
    return lseek(file, position, SEEK_SET) == position;
}

bool skip(Handle file, std::int64_t distance) {
    if (Files::stepFails(Step::Skip)) return false;
    return lseek(file, distance, SEEK_CUR) >= 0;
}

std::int64_t tell(Handle file) {
    if (Files::stepFails(Step::Tell)) return -1;
    return lseek(file, 0, SEEK_CUR);
}

std::int64_t length(Handle file) {
    if (Files::stepFails(Step::Length)) return -1;
    struct stat info;
    if (fstat(file, &info) != 0) return -1;
    return info.st_size;
}

bool close(Handle file, bool place) {
    forget(file);
    const bool pending = FilesDisk::isPending(file);
    const bool faulted = Files::stepFails(Step::Close);
    if (pending) return FilesDisk::finish(file, place, faulted);
    const bool closed = ::close(file) == 0 && !faulted;
    if (!closed) Files::noteFailure(faulted ? EIO : errno);
    return closed;
}

void closeAll() {
    // No write is left going into a descriptor closed, or reused, under it (a write
    // behind goes only to a regular file, so this wait is short).
    [[maybe_unused]] const bool written = writesDone();
    std::unique_lock lock(tableLock);
    for (int fd : openHandles) ::close(fd);
    openHandles.clear();
    FilesDisk::dropAll(lock);
}

Files::FileType typeOf(const char* name) {
    using Files::FileType;
    std::string text(name);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    std::string path;
    struct stat info;
    if (!FilesDisk::resolve(text.c_str(), path) || stat(path.c_str(), &info) != 0) return FileType::Missing;
    if (S_ISREG(info.st_mode)) return FileType::Regular;
    if (S_ISDIR(info.st_mode)) return FileType::Directory;
    if (S_ISFIFO(info.st_mode)) return FileType::Pipe;
    if (S_ISSOCK(info.st_mode)) return FileType::Socket;
    // Told by Linux's device numbers, not by opening it: an open can act on a device.
    // Virtual consoles and serial lines are 4, /dev/tty and the console 5, pseudo-
    // terminals 136 to 143.
    const unsigned int group = major(info.st_rdev);
    if (S_ISCHR(info.st_mode) && (group == 4 || group == 5 || (group >= 136 && group <= 143))) {
        return FileType::Terminal;
    }
    return FileType::Device;
}

bool sameFile(const char* a, const char* b) {
    std::string pathA, pathB;
    return FilesDisk::resolve(a, pathA) && FilesDisk::resolve(b, pathB) && sameIdentity(pathA, pathB);
}

bool removeCreated(const char* name) {
    std::string path;
    if (!FilesDisk::resolve(name, path)) return false;
    // Through a symbolic link, the file it leads to was written, so that one goes.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return false;
    struct stat info;
    if (lstat(real, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    FilesDisk::forgetNamesLike(FilesDisk::baseOf(path), false);
    FilesDisk::forgetNamesLike(FilesDisk::baseOf(real), false);
    return FilesDisk::removeCreatedFile(real, info.st_dev, info.st_ino);
}

bool neverFails(Step) { return false; }

}  // namespace
}  // namespace FilesDisk

namespace Files {

const Backend disk = {
    .resolveName = FilesDisk::resolve,
    .forgetNames = FilesDisk::forgetNames,
    .openRead = FilesDisk::openRead,
    .create = FilesDisk::create,
    .createReplacement = FilesDisk::createReplacement,
    .nameTaken = FilesDisk::nameTaken,
    .read = FilesDisk::read,
    .write = FilesDisk::write,
    .writeBehind = FilesDisk::writeBehind,
    .writesDone = FilesDisk::writesDone,
    .seek = FilesDisk::seek,
    .skip = FilesDisk::skip,
    .tell = FilesDisk::tell,
    .length = FilesDisk::length,
    .close = FilesDisk::close,
    .abandon = FilesDisk::drop,
    .closeAll = FilesDisk::closeAll,
    .typeOf = FilesDisk::typeOf,
    .sameFile = FilesDisk::sameFile,
    .removeCreated = FilesDisk::removeCreated,
    .stepFails = FilesDisk::neverFails,
};

}  // namespace Files
