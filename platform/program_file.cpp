#include "platform/program_file.h"

#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

struct Search {
    std::uintptr_t address;
    std::int64_t offset;
};

// The first object dl_iterate_phdr reports is the executable itself: find the loaded
// segment whose file-backed part holds the address.
int findInExecutable(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address < start + segment.p_filesz) {
            search->offset = static_cast<std::int64_t>(segment.p_offset + (search->address - start));
        }
    }
    return 1;  // only the executable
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

// Writes a patched copy of the file now at path and renames it over that file.
bool replaceBytes(const char* path, std::int64_t offset, const void* bytes, std::size_t size) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || offset < 0 ||
        offset + static_cast<std::int64_t>(size) > info.st_size) {
        return false;
    }
    int source = open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    // The copy takes the program file's mode, and every way out (Files::closeAll)
    // removes it until the rename puts it in place.
    Files::Handle copy = Files::createReplacement(path);
    if (copy == Files::kNoHandle) {
        close(source);
        return false;
    }
    bool written = copyAll(source, copy) &&
                   pwrite(copy, bytes, size, offset) == static_cast<ssize_t>(size) && fsync(copy) == 0;
    close(source);
    if (!written) {
        Files::abandon(copy);
        return false;
    }
    // The rename is atomic: the program file is the old one or the new one, never half.
    return Files::close(copy);
}

}  // namespace

namespace ProgramFile {

std::int64_t offsetOf(const void* address) {
    Search search{reinterpret_cast<std::uintptr_t>(address), -1};
    dl_iterate_phdr(findInExecutable, &search);
    return search.offset;
}

bool patch(const char* path, std::int64_t offset, const void* bytes, std::size_t size) {
    // A program file this user may not write is refused like a read-only file on DOS,
    // even where the directory would let a rename replace it.
    if (access(path, W_OK) != 0) return false;
    // Saves from several runs at once take turns on a lock on the directory, so each
    // patches the file as the one before left it; the lock ends with the process.
    std::string directory(path);
    std::size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : directory.substr(0, slash + 1);
    int turn = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (turn >= 0) {
        while (flock(turn, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    bool replaced = replaceBytes(path, offset, bytes, size);
    if (turn >= 0) close(turn);
    return replaced;
}

}  // namespace ProgramFile
