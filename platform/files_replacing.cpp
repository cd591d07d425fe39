#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

#include "platform/files_backend.h"
#include "platform/files_disk.h"
#include "platform/process.h"

using FilesDisk::openHandles;
using FilesDisk::tableLock;

namespace {

// A file this run created. Its inode is held open until the process ends, so that no
// other file can be given the same inode number after it has gone. It is deleted through
// the directory it was put in, whatever its path leads to by then.
struct Created {
    dev_t device;
    ino_t inode;
    int holder;
    int directory;
    std::string name;
};

// A file written under a hidden temporary name, to be renamed over its final name once
// complete and closed; or, where the old file cannot be replaced by a rename, written
// elsewhere and copied over the old content once complete. Every name is taken in the
// directory opened once at creation, so a directory swapped for another meanwhile
// neither receives the file nor keeps a stray temporary.
struct Temporary {
    int directory;          // where the temporary lives (and, renamed, the final name)
    std::string temporary;  // its name there; empty once it has none (already unlinked)
    std::string final;      // the name it takes by a rename; empty for a copy-in
    int fd;                 // -1 while its creation is under way
    int inPlace = -1;       // for a copy-in: the old file, open for writing
    bool remember = false;  // a copy-in's old file counts as created once filled
};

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

// Refuses with the rule's own reason; errno as the kernel would set it.
bool refuse(const char* reason, int error) {
    Files::noteRefusal(reason);
    errno = error;
    return false;
}

// A symbolic link the kernel's protected_symlinks rule would not follow: in a sticky
// world-writable directory, one owned by neither this user nor the directory's owner.
// Applied here because the program resolves links itself, and because the rule must hold
// where the setting is off.
bool protectedLink(const std::string& path, const struct stat& link) {
    struct stat directory;
    if (stat(FilesDisk::directoryOf(path).c_str(), &directory) != 0) return false;
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != geteuid() && link.st_uid != directory.st_uid;
}

// The file a name leads to: symbolic links followed, so that a replacement goes beside
// the file and the link stays. A link that leads nowhere is refused, as cp refuses to
// write through it, and so is one the kernel's protected_symlinks rule would not follow.
bool followLinks(std::string& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (lstat(path.c_str(), &link) != 0) {
            if (hop > 0 && errno == ENOENT) {
                return refuse("not writing through dangling symbolic link", ENOENT);
            }
            return true;  // a new file, or one the open fails on as it would
        }
        if (!S_ISLNK(link.st_mode)) return true;
        if (protectedLink(path, link)) {
            return refuse("symbolic link in a sticky world-writable directory not followed", EACCES);
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return true;
        target[length] = '\0';
        if (target[0] == '/') {
            path = target;
        } else {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string(target) : path.substr(0, slash + 1) + target;
        }
    }
    return true;  // a loop of links: the open fails on it as it would
}

std::string temporaryName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::string name = ".klaron-";
    for (int i = 0; i < 8; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

// Remembers a file this run made under its final name in directory, so that it may delete
// it again. The inode is held through a read-only descriptor: a writer would keep a
// program file from being run.
void rememberCreated(int fd, int directory, const std::string& name) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    int holder = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat held;
    if (holder >= 0 && (fstat(holder, &held) != 0 || held.st_ino != info.st_ino || held.st_dev != info.st_dev)) {
        ::close(holder);
        holder = -1;
    }
    if (holder < 0) holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int kept = directory >= 0 ? fcntl(directory, F_DUPFD_CLOEXEC, 0) : -1;
    std::lock_guard lock(tableLock);
    createdFiles.push_back({info.st_dev, info.st_ino, holder, kept, name});
}

// Opens the directory a file lives in, once, for every later step on its name.
int openDirectory(const std::string& path) {
    return ::open(FilesDisk::directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens the file itself, emptied: a device or a pipe. This open may block (a pipe
// without a reader), so no lock is held.
int openInPlace(int directory, const std::string& name) {
    const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    std::lock_guard lock(tableLock);
    openHandles.push_back(fd);
    return fd;
}

// Makes a new empty temporary file in directory, its name registered before it exists,
// so that a way out at any moment removes it. The directory descriptor passes to the
// entry. -1 with errno when it cannot be made (the directory is then closed).
int createTemporary(int directory, const std::string& final, mode_t mode) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = temporaryName();
        {
            std::lock_guard lock(tableLock);
            // A way out has begun: it may already have removed what it found.
            if (Process::exitBegun()) {
                ::close(directory);
                errno = EINTR;
                return -1;
            }
            temporaries.push_back({directory, name, final, -1});
            ++creationsUnderWay;
        }
        int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        int failure = errno;
        {
            std::lock_guard lock(tableLock);
            --creationsUnderWay;
            bool registered = false;
            for (Temporary& pending : temporaries) {
                if (pending.directory == directory && pending.temporary == name) {
                    pending.fd = fd;
                    registered = true;
                }
            }
            if (fd < 0) {
                std::erase_if(temporaries, [&](const Temporary& pending) {
                    return pending.directory == directory && pending.temporary == name;
                });
            } else if (!registered) {
                // A way out tired of waiting for this creation and went on without it.
                ::close(fd);
                unlinkat(directory, name.c_str(), 0);
                fd = -1;
                failure = EINTR;
            } else {
                openHandles.push_back(fd);
            }
        }
        creationsSettled.notify_all();
        if (fd >= 0) return fd;
        if (failure != EEXIST) {
            ::close(directory);
            errno = failure;
            return -1;
        }
    }
    ::close(directory);
    errno = EEXIST;
    return -1;
}

// Takes the entry of a temporary file out of the table; the caller ends it.
Temporary takeTemporary(int fd) {
    std::lock_guard lock(tableLock);
    std::erase(openHandles, fd);
    Temporary taken{-1, {}, {}, -1};
    for (const Temporary& pending : temporaries) {
        if (pending.fd == fd) taken = pending;
    }
    std::erase_if(temporaries, [&](const Temporary& pending) { return pending.fd == fd; });
    return taken;
}

// Removes what is left of a temporary file and lets go of its descriptors.
void endTemporary(const Temporary& ended) {
    if (!ended.temporary.empty()) unlinkat(ended.directory, ended.temporary.c_str(), 0);
    if (ended.inPlace >= 0) ::close(ended.inPlace);
    if (ended.directory >= 0) ::close(ended.directory);
}

// Lets go of a temporary file that will not be put in place.
void dropTemporary(int fd) {
    const Temporary dropped = takeTemporary(fd);
    ::close(fd);
    endTemporary(dropped);
}

// One extended attribute's value, read into value; false where it cannot be read. The
// value may grow between asking its size and reading it, so a short buffer is asked again.
bool attributeValue(const std::string& path, int fd, const char* name, std::vector<char>& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = fd >= 0 ? fgetxattr(fd, name, nullptr, 0) : lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = fd >= 0 ? fgetxattr(fd, name, value.data(), value.size())
                                     : lgetxattr(path.c_str(), name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// Copies the user attributes of source to fd, as cp keeps them: only those a user may set
// on their own file. One that cannot be read or set (a file system without them) is
// skipped; the others are still copied.
void copyUserAttributes(int source, int fd) {
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = flistxattr(source, nullptr, 0);
        if (size <= 0) return;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = flistxattr(source, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE) return;
        names.clear();
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (std::strncmp(name, "user.", 5) != 0 || !attributeValue({}, source, name, value)) continue;
        [[maybe_unused]] const int ignored = fsetxattr(fd, name, value.data(), value.size(), 0);
    }
}

// Gives a new file what the old one it replaces has: owner and group where this user may
// give them, then its mode, access ACL and user attributes, all on the descriptor, before
// a byte is written. Until then the new file is private (created 0600).
bool takeOver(int fd, int directory, const std::string& name, const struct stat& old) {
    // Best effort: another owner's file stays theirs where this user may give it away.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        [[maybe_unused]] const int ignored = fchown(fd, old.st_uid, old.st_gid);
    }
    if (Files::stepFails(Files::Step::Mode) || fchmod(fd, old.st_mode & 07777) != 0) return false;
    // The old file by its place in the directory held open, so the steps below cannot
    // be led to another file. The access ACL is read by path, which needs no right to
    // read the file; the kernel keeps it as this attribute only where it says more than
    // the mode does.
    const std::string oldPath = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    std::vector<char> acl;
    if (attributeValue(oldPath, -1, "system.posix_acl_access", acl) && !acl.empty() &&
        fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        return false;
    }
    const int source = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source >= 0) {
        copyUserAttributes(source, fd);
        ::close(source);
    }
    return true;
}

// Where the old file may be written but not replaced by a rename: another owner's file
// in a sticky directory, which only its owner, the directory's owner or root may replace.
bool renameForbidden(int directory, const struct stat& old) {
    struct stat info;
    if (fstat(directory, &info) != 0 || (info.st_mode & S_ISVTX) == 0) return false;
    const uid_t user = geteuid();
    return user != 0 && old.st_uid != user && info.st_uid != user;
}

// A file under TMPDIR (else /tmp) to finish the run in, unnamed where the file system
// allows, else named and unlinked at once; -1 with errno.
int createDetached(int& directory) {
    const char* configured = std::getenv("TMPDIR");
    const std::string place = configured != nullptr && configured[0] == '/' ? configured : "/tmp";
    directory = ::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const int unnamed = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        std::lock_guard lock(tableLock);
        temporaries.push_back({directory, {}, {}, unnamed});
        openHandles.push_back(unnamed);
        return unnamed;
    }
    const int fd = createTemporary(directory, {}, 0600);
    if (fd < 0) return -1;
    std::string name;
    {
        std::lock_guard lock(tableLock);
        for (Temporary& pending : temporaries) {
            if (pending.fd == fd) std::swap(name, pending.temporary);
        }
    }
    unlinkat(directory, name.c_str(), 0);
    return fd;
}

// Complete, then copy in: the run is written to a file elsewhere, and only once it is
// complete is the old file, held open for writing from now on, given its content. Until
// then the old file is as it was.
int copyIn(int directory, const std::string& name, const struct stat& old, bool remember) {
    const int target = ::openat(directory, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(directory);
    struct stat opened;
    if (target < 0 || fstat(target, &opened) != 0 || opened.st_ino != old.st_ino || opened.st_dev != old.st_dev) {
        if (target >= 0) ::close(target);
        errno = target < 0 ? errno : EAGAIN;
        return -1;
    }
    int detached = -1;
    const int fd = createDetached(detached);
    if (fd < 0) {
        const int failure = errno;
        ::close(target);
        errno = failure;
        return -1;
    }
    std::lock_guard lock(tableLock);
    for (Temporary& pending : temporaries) {
        if (pending.fd == fd) {
            pending.inPlace = target;
            pending.remember = remember;
        }
    }
    return fd;
}

// Copies a complete run over the old content and cuts the old file to its length.
bool copyInto(int from, int to) {
    char buffer[65536];
    off_t position = 0;
    for (;;) {
        const ssize_t n = pread(from, buffer, sizeof buffer, position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return ftruncate(to, position) == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), position + done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += written;
        }
        position += n;
    }
}

// A handle to write what will replace path: a private temporary file beside the file
// path leads to, given that file's owner, mode and ACL, which close renames over it; for
// a device or a pipe, the file itself; where a rename may not replace the old file,
// a file elsewhere copied over it once complete (unless inPlace is false: then that is
// refused).
int replacement(std::string path, bool remember, bool inPlace) {
    if (!followLinks(path)) return -1;
    const std::string name = FilesDisk::baseOf(path);
    int directory = openDirectory(path);
    if (directory < 0) return -1;
    struct stat old;
    const bool replacing = fstatat(directory, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        if (!inPlace) {
            ::close(directory);
            refuse("not a regular file", EINVAL);
            return -1;
        }
        const int fd = openInPlace(directory, name);
        const int failure = errno;
        ::close(directory);
        errno = failure;
        return fd;
    }
    // A file this user may not write is not replaced, though the directory would allow it.
    if (replacing && faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int failure = errno;
        ::close(directory);
        errno = failure;
        return -1;
    }
    if (replacing && inPlace && renameForbidden(directory, old)) return copyIn(directory, name, old, remember);

    // Kept for a copy-in should the directory take no new file.
    const int spare = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    // A new file has the mode 0666 and the umask give (and the directory's default ACL);
    // one that replaces another is private until it has that file's mode and ACL.
    const int fd = createTemporary(directory, name, replacing ? 0600 : 0666);
    if (fd < 0) {
        const int failure = errno;
        if (replacing && inPlace && spare >= 0 && (failure == EACCES || failure == EPERM || failure == EROFS)) {
            return copyIn(spare, name, old, remember);
        }
        if (spare >= 0) ::close(spare);
        errno = failure;
        return -1;
    }
    if (spare >= 0) ::close(spare);
    if (replacing && !takeOver(fd, directory, name, old)) {
        const int failure = errno;
        dropTemporary(fd);
        errno = failure;
        return -1;
    }
    if (remember) rememberCreated(fd, directory, name);
    return fd;
}

// The pending file of a handle, taken out of the table; false when it has none (never
// had, or a way out took it).
bool takePending(int fd, Temporary& taken) {
    std::lock_guard lock(tableLock);
    bool found = false;
    for (const Temporary& pending : temporaries) {
        if (pending.fd == fd) {
            taken = pending;
            found = true;
        }
    }
    std::erase_if(temporaries, [&](const Temporary& pending) { return pending.fd == fd; });
    return found;
}

}  // namespace

namespace FilesDisk {

int replacement(std::string path, bool remember, bool inPlace) {
    return ::replacement(std::move(path), remember, inPlace);
}

bool isPending(int fd) {
    std::lock_guard lock(tableLock);
    for (const Temporary& entry : temporaries) {
        if (entry.fd == fd) return true;
    }
    return false;
}

bool finish(int fd, bool place, bool faulted) {
    Temporary pending{-1, {}, {}, -1};
    if (!takePending(fd, pending)) {
        ::close(fd);
        Files::noteFailure(EIO);
        return false;
    }
    errno = 0;
    bool placed = false;
    if (pending.inPlace >= 0) {
        // Complete: only now is the old file given the new content.
        placed = place && !faulted && !Process::exitBegun() && !Files::stepFails(Files::Step::Rename) &&
                 copyInto(fd, pending.inPlace);
        // The old file's descriptor is let go of here once filled, else by endTemporary.
        if (placed) {
            placed = ::close(pending.inPlace) == 0;
            pending.inPlace = -1;
        }
        if (placed && pending.remember) rememberCreated(fd, -1, {});
        ::close(fd);
    } else {
        // Complete and closed: only now does the file take the output's name, unless a
        // way out has begun on another thread (one that removed the temporary file first
        // makes the rename fail).
        const bool closed = ::close(fd) == 0 && !faulted;
        placed = place && closed && !Process::exitBegun() && !Files::stepFails(Files::Step::Rename) &&
                 renameat(pending.directory, pending.temporary.c_str(), pending.directory, pending.final.c_str()) == 0;
        if (placed) pending.temporary.clear();
        if (placed) forgetNamesLike(pending.final, true);
    }
    if (!placed) Files::noteFailure(errno != 0 ? errno : EIO);
    endTemporary(pending);
    return placed;
}

void drop(int fd) { dropTemporary(fd); }

void dropAll(std::unique_lock<std::mutex>& lock) {
    // A temporary file whose creation is under way is removed too, once it exists.
    creationsSettled.wait_for(lock, kCreationWait, [] { return creationsUnderWay == 0; });
    std::vector<Temporary> ended;
    ended.swap(temporaries);
    lock.unlock();
    for (const Temporary& entry : ended) endTemporary(entry);
}

bool removeCreatedFile(const char* real, dev_t device, ino_t inode) {
    std::lock_guard lock(tableLock);
    for (const Created& created : createdFiles) {
        if (created.device != device || created.inode != inode) continue;
        if (created.directory < 0) return unlink(real) == 0;
        // Through the directory it was put in, and only while the entry there is still it.
        struct stat entry;
        return fstatat(created.directory, created.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
               entry.st_dev == device && entry.st_ino == inode &&
               unlinkat(created.directory, created.name.c_str(), 0) == 0;
    }
    return false;
}

void forgetCreated() {
    std::lock_guard lock(tableLock);
    for (const Created& created : createdFiles) {
        ::close(created.holder);
        if (created.directory >= 0) ::close(created.directory);
    }
    createdFiles.clear();
}

}  // namespace FilesDisk
