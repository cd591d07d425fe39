#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files_faults.h"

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

// Handles this program has open, so an error exit can close them all. The voice driver
// reads through a handle on its own thread and a signal's way out runs on another, so
// the tables are guarded.
std::mutex tableLock;
std::vector<int> openHandles;
// Files created by this run: only these may be deleted again.
std::vector<Created> createdFiles;

std::atomic<long> faultCountdown{0};
std::atomic<long> operationsMade{0};

// True when this operation is the one a test asked to fail.
bool injectedFault() {
    operationsMade.fetch_add(1, std::memory_order_relaxed);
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
    return !path.empty() && path.size() < Files::kMaxPath;
}

bool identityOf(const char* hostPath, Identity& identity) {
    struct stat info;
    if (stat(hostPath, &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

}  // namespace

namespace FilesFaults {
void failCall(long nth) {
    faultCountdown.store(nth);
    operationsMade.store(0);
}
long callsMade() { return operationsMade.load(); }
void forgetCreated() {
    std::lock_guard lock(tableLock);
    for (const Created& created : createdFiles) ::close(created.holder);
    createdFiles.clear();
}
}  // namespace FilesFaults

namespace Files {

bool resolveName(const char* name, char* hostPath, std::size_t size) {
    std::string path;
    if (!resolve(name, path) || path.size() >= size) return false;
    std::memcpy(hostPath, path.c_str(), path.size() + 1);
    return true;
}

Handle openRead(const char* name) {
    if (injectedFault()) return kNoHandle;
    std::string path;
    if (!resolve(name, path)) {
        errno = ENAMETOOLONG;
        return kNoHandle;
    }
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
    if (injectedFault()) return kNoHandle;
    std::string path;
    if (!resolve(name, path)) {
        errno = ENAMETOOLONG;
        return kNoHandle;
    }
    std::lock_guard lock(tableLock);  // a signal's cleanup must see the file once it exists
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return kNoHandle;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        createdFiles.push_back({{info.st_dev, info.st_ino}, fcntl(fd, F_DUPFD_CLOEXEC, 0)});
    }
    openHandles.push_back(fd);
    return fd;
}

std::int64_t read(Handle file, void* buffer, std::int64_t count) {
    if (injectedFault()) return -1;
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
    if (injectedFault()) return false;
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
    if (injectedFault()) return false;
    return lseek(file, position, SEEK_SET) == position;
}

bool skip(Handle file, std::int64_t distance) {
    if (injectedFault()) return false;
    return lseek(file, distance, SEEK_CUR) >= 0;
}

std::int64_t tell(Handle file) {
    if (injectedFault()) return -1;
    return lseek(file, 0, SEEK_CUR);
}

std::int64_t length(Handle file) {
    if (injectedFault()) return -1;
    struct stat info;
    if (fstat(file, &info) != 0) return -1;
    return info.st_size;
}

bool close(Handle file) {
    forget(file);
    if (injectedFault()) {
        ::close(file);
        return false;
    }
    return ::close(file) == 0;
}

void closeAll() {
    std::lock_guard lock(tableLock);
    for (int fd : openHandles) ::close(fd);
    openHandles.clear();
}

bool sameFile(const char* a, const char* b) {
    std::string pathA, pathB;
    Identity first, second;
    return resolve(a, pathA) && resolve(b, pathB) && identityOf(pathA.c_str(), first) &&
           identityOf(pathB.c_str(), second) && first.device == second.device && first.inode == second.inode;
}

bool removeCreated(const char* name) {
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
