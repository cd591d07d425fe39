#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/files_faults.h"
#include "platform/files_memory.h"
#include "platform/process.h"

static_assert(Files::kMaxPath >= PATH_MAX);

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

// A file this run created. Its inode is held open until the process ends, so that no
// other file can be given the same inode number after it has gone.
struct Created {
    Identity identity;
    int holder;
};

// A file written under a hidden temporary name, to be renamed over its final name once
// complete and closed.
struct Temporary {
    std::string temporary;
    std::string final;
    int fd;  // -1 while its creation is under way
};

// Handles this program has open, so an error exit can close them all. The voice driver
// reads through a handle on its own thread and a signal's way out runs on another, so
// the tables are guarded. The lock is never held across a call that can block for long:
// the way out of a signal takes it too.
std::mutex tableLock;
std::vector<int> openHandles;
// Files created by this run: only these may be deleted again.
std::vector<Created> createdFiles;
// Temporary files not yet put in place; every way out removes them.
std::vector<Temporary> temporaries;
// Creations of temporary files under way, and their end signalled, so that a way out
// removes a file whose creation it found begun.
int creationsUnderWay = 0;
std::condition_variable creationsSettled;
// How long a way out waits for a creation under way (a stalled file system).
constexpr auto kCreationWait = std::chrono::seconds(2);
// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 100;

std::atomic<long> faultCountdown{0};
std::atomic<long> operationsMade{0};
constexpr long kCallLog = 65536;
std::atomic<FilesFaults::Call> callLog[kCallLog];

// True when this operation is the one a test asked to fail.
bool injectedFault(FilesFaults::Call call) {
    const long made = operationsMade.fetch_add(1, std::memory_order_relaxed);
    if (made < kCallLog) callLog[made].store(call, std::memory_order_relaxed);
    long left = faultCountdown.load(std::memory_order_relaxed);
    if (left <= 0) return false;
    if (faultCountdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    errno = EIO;
    return true;
}

void remember(int fd) {
    std::lock_guard lock(tableLock);
    openHandles.push_back(fd);
}

void forget(int fd) {
    std::lock_guard lock(tableLock);
    std::erase(openHandles, fd);
}

bool caseEqual(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

std::string joined(const std::string& directory, const std::string& component) {
    if (directory.empty()) return component;
    if (directory == "/") return "/" + component;
    return directory + "/" + component;
}

// The directory entry that a component names: an exact match wins, else the first
// case-insensitive match in byte order. Empty when there is none.
std::string matchEntry(const std::string& directory, const std::string& component) {
    struct stat info;
    if (lstat(joined(directory, component).c_str(), &info) == 0) return component;

    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return {};
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        if (caseEqual(entry->d_name, component.c_str()) && (best.empty() || best > entry->d_name)) {
            best = entry->d_name;
        }
    }
    closedir(dir);
    return best;
}

// The host path of a DOS-style name: "\" is a separator, existing components are
// matched case-insensitively, a missing last component is taken in lower case.
bool resolve(const char* name, std::string& path) {
    std::string text(name);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    // A name that ends in a separator is a directory, never a file.
    if (!text.empty() && text.back() == '/') {
        errno = EISDIR;
        return false;
    }
    path.clear();
    if (!text.empty() && text[0] == '/') path.push_back('/');
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string component = text.substr(start, end - start);
        bool last = end == text.size();
        start = end + 1;
        if (component.empty()) continue;

        if (component != "." && component != "..") {
            std::string found = matchEntry(path, component);
            if (!found.empty()) {
                component = found;
            } else if (last) {
                for (char& c : component) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        path = joined(path, component);
    }
    if (path.empty() || path.size() >= Files::kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool identityOf(const char* hostPath, Identity& identity) {
    struct stat info;
    if (stat(hostPath, &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

// The file a name leads to: symbolic links followed, even to a file that does not exist
// yet, so that a replacement goes beside the file and the link stays.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return path;
        target[length] = '\0';
        if (target[0] == '/') {
            path = target;
        } else {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string(target) : path.substr(0, slash + 1) + target;
        }
    }
    return path;  // a loop of links: the open fails on it as it would
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string temporaryName(const std::string& directory) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::string name = directory + (directory.back() == '/' ? "" : "/") + ".klaron-";
    for (int i = 0; i < 8; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

// Remembers a file this run made under its final name, so that it may delete it again.
// The inode is held through a read-only descriptor: a writer would keep a program
// file from being run.
void rememberCreated(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    int holder = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat held;
    if (holder >= 0 && (fstat(holder, &held) != 0 || held.st_ino != info.st_ino || held.st_dev != info.st_dev)) {
        ::close(holder);
        holder = -1;
    }
    if (holder < 0) holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::lock_guard lock(tableLock);
    createdFiles.push_back({{info.st_dev, info.st_ino}, holder});
}

// Opens the file itself, emptied: a device, a pipe, or a file in a directory where no
// new file may be made. This open may block (a pipe without a reader), so no lock is held.
int openInPlace(const std::string& path, bool remember) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (remember) rememberCreated(fd);
    std::lock_guard lock(tableLock);
    openHandles.push_back(fd);
    return fd;
}

// Makes a new empty temporary file beside target, its name registered before it exists,
// so that a way out at any moment removes it. -1 with errno when it cannot be made.
int createTemporary(const std::string& target) {
    const std::string directory = directoryOf(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = temporaryName(directory);
        {
            std::lock_guard lock(tableLock);
            // A way out has begun: it may already have removed what it found.
            if (Process::exitBegun()) {
                errno = EINTR;
                return -1;
            }
            temporaries.push_back({name, target, -1});
            ++creationsUnderWay;
        }
        // Mode 0666 and the umask, as a new output would have.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        int failure = errno;
        {
            std::lock_guard lock(tableLock);
            --creationsUnderWay;
            bool registered = false;
            for (Temporary& pending : temporaries) {
                if (pending.temporary == name) {
                    pending.fd = fd;
                    registered = true;
                }
            }
            if (fd < 0) {
                std::erase_if(temporaries, [&](const Temporary& pending) { return pending.temporary == name; });
            } else if (!registered) {
                // A way out tired of waiting for this creation and went on without it.
                ::close(fd);
                unlink(name.c_str());
                fd = -1;
                failure = EINTR;
            } else {
                openHandles.push_back(fd);
            }
        }
        creationsSettled.notify_all();
        if (fd >= 0 || failure != EEXIST) {
            errno = failure;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Lets go of a temporary file that will not be put in place.
void dropTemporary(int fd) {
    std::string name;
    {
        std::lock_guard lock(tableLock);
        for (const Temporary& pending : temporaries) {
            if (pending.fd == fd) name = pending.temporary;
        }
        std::erase_if(temporaries, [&](const Temporary& pending) { return pending.fd == fd; });
        std::erase(openHandles, fd);
    }
    ::close(fd);
    if (!name.empty()) unlink(name.c_str());
}

// A handle to write what will replace path: a temporary file beside the file path leads
// to, with that file's mode, which close renames over it; or, for a device, a pipe, or a
// directory that takes no new file, the file itself.
int replacement(const std::string& path, bool remember) {
    const std::string target = followLinks(path);
    struct stat old;
    const bool replacing = lstat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) return openInPlace(target, remember);
    // A file this user may not write is not replaced, though the directory would allow it.
    if (replacing && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return -1;

    const int fd = createTemporary(target);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return openInPlace(target, remember);
        return -1;
    }
    if (replacing) {
        // Best effort: another owner's file stays theirs where this user may give it away.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            [[maybe_unused]] const int ignored = fchown(fd, old.st_uid, old.st_gid);
        }
        if (injectedFault(FilesFaults::Call::Mode) || fchmod(fd, old.st_mode & 07777) != 0) {
            const int failure = errno;
            dropTemporary(fd);
            errno = failure;
            return -1;
        }
    }
    if (remember) rememberCreated(fd);
    return fd;
}

}  // namespace

namespace FilesFaults {
void failCall(long nth) {
    faultCountdown.store(nth);
    operationsMade.store(0);
}
long callsMade() { return operationsMade.load(); }
std::vector<Call> callsSoFar() {
    std::vector<Call> calls;
    for (long n = 0; n < std::min(operationsMade.load(), kCallLog); ++n) calls.push_back(callLog[n].load());
    return calls;
}
void forgetCreated() {
    std::lock_guard lock(tableLock);
    for (const Created& created : createdFiles) ::close(created.holder);
    createdFiles.clear();
    FilesMemory::forgetCreated();
}
}  // namespace FilesFaults

namespace Files {

bool resolveName(const char* name, char* hostPath, std::size_t size) {
    std::string path;
    if (!(FilesMemory::registeredName(name, path) || resolve(name, path)) || path.size() >= size) return false;
    std::memcpy(hostPath, path.c_str(), path.size() + 1);
    return true;
}

Handle openRead(const char* name) {
    if (injectedFault(FilesFaults::Call::OpenRead)) return kNoHandle;
    if (FilesMemory::serves(name)) return FilesMemory::openRead(name);
    std::string path;
    if (!resolve(name, path)) return kNoHandle;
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

OpenFailure lastOpenFailure() {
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
    if (injectedFault(FilesFaults::Call::Create)) return kNoHandle;
    if (FilesMemory::serves(name)) return FilesMemory::create(name);
    std::string path;
    if (!resolve(name, path)) return kNoHandle;
    return replacement(path, true);
}

Handle createReplacement(const char* hostPath) {
    if (injectedFault(FilesFaults::Call::Create)) return kNoHandle;
    return replacement(hostPath, false);
}

std::int64_t read(Handle file, void* buffer, std::int64_t count) {
    if (injectedFault(FilesFaults::Call::Read)) return -1;
    if (FilesMemory::isHandle(file)) return FilesMemory::read(file, buffer, count);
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

bool write(Handle file, const void* buffer, std::int64_t count) {
    if (injectedFault(FilesFaults::Call::Write)) return false;
    if (FilesMemory::isHandle(file)) return FilesMemory::write(file, buffer, count);
    const auto* bytes = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += n;
    }
    return true;
}

bool seek(Handle file, std::int64_t position) {
    if (injectedFault(FilesFaults::Call::Seek)) return false;
    if (FilesMemory::isHandle(file)) return FilesMemory::seek(file, position);
    return lseek(file, position, SEEK_SET) == position;
}

bool skip(Handle file, std::int64_t distance) {
    if (injectedFault(FilesFaults::Call::Skip)) return false;
    if (FilesMemory::isHandle(file)) return FilesMemory::seek(file, FilesMemory::tell(file) + distance);
    return lseek(file, distance, SEEK_CUR) >= 0;
}

std::int64_t tell(Handle file) {
    if (injectedFault(FilesFaults::Call::Tell)) return -1;
    if (FilesMemory::isHandle(file)) return FilesMemory::tell(file);
    return lseek(file, 0, SEEK_CUR);
}

std::int64_t length(Handle file) {
    if (injectedFault(FilesFaults::Call::Length)) return -1;
    if (FilesMemory::isHandle(file)) return FilesMemory::length(file);
    struct stat info;
    if (fstat(file, &info) != 0) return -1;
    return info.st_size;
}

bool close(Handle file) {
    if (FilesMemory::isHandle(file)) {
        // The same faults as on disk: the close, then the rename of a created file.
        const bool closed = !injectedFault(FilesFaults::Call::Close);
        if (!FilesMemory::isPending(file)) return FilesMemory::close(file, false) && closed;
        const bool placed = closed && !Process::exitBegun() && !injectedFault(FilesFaults::Call::Rename);
        return FilesMemory::close(file, placed) && placed;
    }
    forget(file);
    std::string temporary, final;
    {
        std::lock_guard lock(tableLock);
        for (const Temporary& pending : temporaries) {
            if (pending.fd == file) {
                temporary = pending.temporary;
                final = pending.final;
            }
        }
    }
    const bool faulted = injectedFault(FilesFaults::Call::Close);
    const bool closed = ::close(file) == 0 && !faulted;
    if (temporary.empty()) return closed;
    // Complete and closed: only now does the file take the output's name, unless a way
    // out has begun on another thread (one that removed the temporary file first makes
    // the rename fail).
    const bool placed = closed && !Process::exitBegun() && !injectedFault(FilesFaults::Call::Rename) &&
                        rename(temporary.c_str(), final.c_str()) == 0;
    if (!placed) unlink(temporary.c_str());
    std::lock_guard lock(tableLock);
    std::erase_if(temporaries, [&](const Temporary& pending) { return pending.temporary == temporary; });
    return placed;
}

void abandon(Handle file) {
    if (FilesMemory::isHandle(file)) {
        FilesMemory::close(file, false);
        return;
    }
    dropTemporary(file);
}

void closeAll() {
    FilesMemory::closeAll();
    std::vector<std::string> names;
    {
        std::unique_lock lock(tableLock);
        for (int fd : openHandles) ::close(fd);
        openHandles.clear();
        // A temporary file whose creation is under way is removed too, once it exists.
        creationsSettled.wait_for(lock, kCreationWait, [] { return creationsUnderWay == 0; });
        for (const Temporary& pending : temporaries) names.push_back(pending.temporary);
        temporaries.clear();
    }
    for (const std::string& name : names) unlink(name.c_str());
}

FileType typeOf(const char* name) {
    if (FilesMemory::serves(name)) return FileType::Regular;
    std::string text(name);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    std::string path;
    struct stat info;
    if (!resolve(text.c_str(), path) || stat(path.c_str(), &info) != 0) return FileType::Missing;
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
    if (FilesMemory::registeredName(a, pathA) || FilesMemory::registeredName(b, pathB)) {
        return FilesMemory::registeredName(a, pathA) && FilesMemory::registeredName(b, pathB) && pathA == pathB;
    }
    Identity first, second;
    return resolve(a, pathA) && resolve(b, pathB) && identityOf(pathA.c_str(), first) &&
           identityOf(pathB.c_str(), second) && first.device == second.device && first.inode == second.inode;
}

bool removeCreated(const char* name) {
    if (FilesMemory::serves(name)) return FilesMemory::removeCreated(name);
    std::string path;
    if (!resolve(name, path)) return false;
    // Through a symbolic link, the file it leads to was written, so that one goes.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return false;
    struct stat info;
    if (lstat(real, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::lock_guard lock(tableLock);
    for (const Created& created : createdFiles) {
        if (created.identity.device == info.st_dev && created.identity.inode == info.st_ino) {
            return unlink(real) == 0;
        }
    }
    return false;
}

}  // namespace Files
