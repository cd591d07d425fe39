#include "platform/program_file.h"

#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace {

// The executable as loaded: the first object dl_iterate_phdr reports.
struct Image {
    ElfW(Addr) base = 0;
    const ElfW(Phdr)* headers = nullptr;
    int count = 0;
};

int findExecutable(dl_phdr_info* info, std::size_t, void* data) {
    auto* image = static_cast<Image*>(data);
    image->base = info->dlpi_addr;
    image->headers = info->dlpi_phdr;
    image->count = info->dlpi_phnum;
    return 1;  // only the executable
}

Image executable() {
    Image image;
    dl_iterate_phdr(findExecutable, &image);
    return image;
}

const char* reason = "";
// The lock file held, and its place, while a save has its turn. Taking it is one step
// under lockStep, so a way out on another thread either finds it held or not yet made.
std::mutex lockStep;
std::atomic<int> lockFile{-1};
int lockDirectory = -1;
std::string lockName;
std::string lockFullPath;

bool fail(const char* why) {
    reason = why;
    return false;
}

bool failWithErrno() { return fail(std::strerror(errno)); }

bool readAll(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The loaded image is read as raw memory, across the objects in it and the guard zones
// a sanitizer puts between them, so this comparison is left uninstrumented.
__attribute__((no_sanitize("address"))) bool sameBytes(const char* loaded, const char* read, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (loaded[i] != read[i]) return false;
    }
    return true;
}

// True when the open file is this very build of the running program: every segment the
// loader mapped read-only (code, constants, the ELF headers and the build-id note) is in
// the file at its offset, byte for byte as it runs. Another build, another program, or
// the dynamic loader that started this one (whose file /proc/self/exe then is) differs.
bool sameBuild(int fd, std::int64_t fileSize) {
    const Image image = executable();
    bool compared = false;
    for (int i = 0; i < image.count; ++i) {
        const ElfW(Phdr)& segment = image.headers[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
        if (static_cast<std::int64_t>(segment.p_offset + segment.p_filesz) > fileSize) {
            return fail("not this build of the program");
        }
        const auto* loaded = reinterpret_cast<const char*>(image.base + segment.p_vaddr);
        char buffer[65536];
        for (std::size_t done = 0; done < segment.p_filesz; done += sizeof buffer) {
            const std::size_t piece = std::min(sizeof buffer, segment.p_filesz - done);
            if (!readAll(fd, buffer, piece, static_cast<off_t>(segment.p_offset + done))) return failWithErrno();
            if (!sameBytes(loaded + done, buffer, piece)) return fail("not this build of the program");
        }
        compared = true;
    }
    return compared || fail("not this build of the program");
}

bool copyAll(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += written;
        }
    }
}

// Started as "ld.so klaron", the kernel ran the loader as the program, so it gave it no
// interpreter's base (the loader itself passes on the program's headers); the file at
// /proc/self/exe is then the loader.
bool startedThroughLoader() {
    const Image image = executable();
    for (int i = 0; i < image.count; ++i) {
        if (image.headers[i].p_type == PT_INTERP) return getauxval(AT_BASE) == 0;
    }
    return false;
}

// Writes a patched copy of the file now at path and renames it over that file.
bool replaceBytes(const char* path, std::int64_t offset, const void* bytes, std::size_t size) {
    if (startedThroughLoader()) return fail("started through the dynamic loader");
    const int source = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return failWithErrno();
    struct stat info;
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode) || offset < 0 ||
        offset + static_cast<std::int64_t>(size) > info.st_size) {
        close(source);
        return fail("not this build of the program");
    }
    if (!sameBuild(source, info.st_size)) {
        close(source);
        return false;
    }
    // The copy is private until it has the program file's owner, mode and ACL, and
    // every way out (Files::closeAll) removes it until the rename puts it in place.
    Files::Handle copy = Files::createReplacement(path);
    if (copy == Files::kNoHandle) {
        reason = Files::lastFailureReason();
        close(source);
        return false;
    }
    bool written = copyAll(source, copy) &&
                   pwrite(copy, bytes, size, offset) == static_cast<ssize_t>(size) && fsync(copy) == 0;
    const int failure = errno;
    // The file checked is the file replaced: one put at the path meanwhile is left alone.
    struct stat now;
    const bool same = stat(path, &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev;
    close(source);
    if (!written || !same) {
        Files::abandon(copy);
        return same ? fail(std::strerror(failure)) : fail("replaced during the save");
    }
    // The rename is atomic: the program file is the old one or the new one, never half.
    if (!Files::closeAndPlace(copy)) {
        reason = Files::lastFailureReason();
        return false;
    }
    return true;
}

}  // namespace

namespace ProgramFile {

std::int64_t offsetOf(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    const Image image = executable();
    for (int i = 0; i < image.count; ++i) {
        const ElfW(Phdr)& segment = image.headers[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = image.base + segment.p_vaddr;
        if (wanted >= start && wanted < start + segment.p_filesz) {
            return static_cast<std::int64_t>(segment.p_offset + (wanted - start));
        }
    }
    return -1;
}

Lock tryLock(const char* path) {
    if (lockFile.load() >= 0) return Lock::Taken;
    // Only a user who may save makes or takes the lock.
    if (access(path, W_OK) != 0) {
        failWithErrno();
        return Lock::Failed;
    }
    if (lockDirectory < 0) {
        const std::string text(path);
        const std::size_t slash = text.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
        lockName = "." + base + ".lock";
        lockFullPath = directory + lockName;
        lockDirectory = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (lockDirectory < 0) {
            failWithErrno();
            return Lock::Failed;
        }
    }
    struct stat program;
    if (stat(path, &program) != 0) {
        failWithErrno();
        return Lock::Failed;
    }
    std::lock_guard step(lockStep);
    // Opened for writing: a user who may only read the directory cannot take it.
    const int fd = openat(lockDirectory, lockName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failWithErrno();
        return Lock::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        close(fd);
        if (failure == EWOULDBLOCK || failure == EINTR) return Lock::Busy;
        fail(std::strerror(failure));
        return Lock::Failed;
    }
    // The save before removed the file it held: this one is no longer the lock.
    struct stat held, named;
    if (fstat(fd, &held) != 0 || fstatat(lockDirectory, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        close(fd);
        return Lock::Busy;
    }
    // Whoever may write the program file may take the lock after this run.
    if (held.st_uid != program.st_uid || held.st_gid != program.st_gid) {
        [[maybe_unused]] const int ignored = fchown(fd, program.st_uid, program.st_gid);
    }
    fchmod(fd, program.st_mode & 0666);
    lockFile.store(fd);
    return Lock::Taken;
}

void unlock() {
    std::lock_guard step(lockStep);
    const int fd = lockFile.exchange(-1);
    if (fd < 0) return;
    // Removed while still held, so a save waiting on this file sees it gone and opens anew.
    unlinkat(lockDirectory, lockName.c_str(), 0);
    close(fd);
}

const char* lockPath() { return lockFullPath.c_str(); }

bool patch(const char* path, std::int64_t offset, const void* bytes, std::size_t size) {
    // A program file this user may not write is refused like a read-only file on DOS,
    // even where the directory would let a rename replace it.
    if (access(path, W_OK) != 0) return failWithErrno();
    return replaceBytes(path, offset, bytes, size);
}

const char* failureReason() { return reason; }

}  // namespace ProgramFile
