/*
 * Keeps a table of named memory files and a table of open handles, both under one mutex, and
 * installs them as the file service's back end. Registered names and handles from kFirstHandle up
 * go to memory; everything else goes to disk. Opening for reading copies an entry's bytes into its
 * handle. Creating starts an empty buffer that replaces the entry's bytes only when it is closed
 * with place set, which also marks the entry created. Each memory step asks the fault injector
 * first, so a test can fail any of them.
 */
#include "tests/support/files_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/files_backend.h"
#include "platform/process.h"
#include "tests/support/files_faults.h"

namespace {

// An entry keeps its name even with no bytes: reserve and removeCreated leave it that way, so
// create still finds the name.
struct Entry {
    std::string name;  // as registered
    std::optional<std::string> bytes;  // nothing: no file under the name
    bool created = false;  // by Files::create in this run
};

// entry indexes entries. That vector only grows by push_back, and clear empties it together with
// every handle.
struct OpenFile {
    std::size_t entry;
    std::string bytes;  // what is read, or what is being written
    std::int64_t position = 0;
    bool writing = false;
};

// Far above any descriptor the process can have, so the two kinds never meet.
constexpr Files::Handle kFirstHandle = 1 << 24;

std::mutex lock;
std::vector<Entry> entries;
std::map<Files::Handle, OpenFile> handles;
Files::Handle nextHandle = kFirstHandle;

// "Out\A.WAV" and "out/a.wav" both become "out/a.wav", so they share one entry.
std::string normalised(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = c == '\\' ? '/' : AsciiCase::lower(c);
    return key;
}

// The entry of a name, entries.size() when there is none. The lock is held.
std::size_t find(const std::string& name) {
    // Each call scans linearly and normalises every stored name again.
    const std::string key = normalised(name);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (normalised(entries[i].name) == key) return i;
    }
    return entries.size();
}

// Registering an existing name keeps its first spelling, replaces its bytes and clears its created
// mark.
void put(const std::string& name, std::optional<std::string> bytes) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size()) {
        entries.push_back({name, std::move(bytes)});
    } else {
        entries[at].bytes = std::move(bytes);
        entries[at].created = false;
    }
}

// Handles count upward and are not reused, even after clear, so a stale handle is never found
// again.
Files::Handle openEntry(std::size_t entry, std::string bytes, bool writing) {
    const Files::Handle handle = nextHandle++;
    handles[handle] = {entry, std::move(bytes), 0, writing};
    return handle;
}

}  // namespace

namespace FilesMemory {

void store(const std::string& name, std::string bytes) { put(name, std::move(bytes)); }

void reserve(const std::string& name) { put(name, std::nullopt); }

std::optional<std::string> contents(const std::string& name) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    return at == entries.size() ? std::nullopt : entries[at].bytes;
}

void clear() {
    std::lock_guard guard(lock);
    entries.clear();
    handles.clear();
}

bool serves(const char* name) {
    std::lock_guard guard(lock);
    return find(name) != entries.size();
}

bool isHandle(Files::Handle file) { return file >= kFirstHandle; }

Files::Handle openRead(const char* name) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size() || !entries[at].bytes) {
        errno = ENOENT;
        return Files::kNoHandle;
    }
    // The reader gets a copy taken now, so a later store does not change what it reads.
    return openEntry(at, *entries[at].bytes, false);
}

Files::Handle create(const char* name) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size()) {
        errno = ENOENT;
        return Files::kNoHandle;
    }
    // Only a registered name can be created. The buffer starts empty whatever the entry holds, and
    // the old bytes stay readable until the close.
    return openEntry(at, {}, true);
}

std::int64_t read(Files::Handle file, void* buffer, std::int64_t count) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    if (found == handles.end() || found->second.writing) return -1;
    OpenFile& open = found->second;
    const auto size = static_cast<std::int64_t>(open.bytes.size());
    // With 10 bytes, position 8 and count 4, got is 2. At position 12, got is 0, as at end of
    // file.
    const std::int64_t got = open.position >= size ? 0 : std::min(count, size - open.position);
    if (got > 0) std::memcpy(buffer, open.bytes.data() + open.position, static_cast<std::size_t>(got));
    open.position += got;
    return got;
}

bool write(Files::Handle file, const void* buffer, std::int64_t count) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    if (found == handles.end() || !found->second.writing) return false;
    OpenFile& open = found->second;
    // Writing past the end zero-fills the gap. A seek to 6 in a 4-byte buffer, then 2 bytes
    // written, gives 8 bytes with bytes 4 and 5 zero.
    const auto end = static_cast<std::size_t>(open.position + count);
    if (open.bytes.size() < end) open.bytes.resize(end);
    std::memcpy(open.bytes.data() + open.position, buffer, static_cast<std::size_t>(count));
    open.position += count;
    return true;
}

bool seek(Files::Handle file, std::int64_t position) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    // A seek past the end is allowed; reads there return 0.
    if (found == handles.end() || position < 0) return false;
    found->second.position = position;
    return true;
}

std::int64_t tell(Files::Handle file) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    return found == handles.end() ? -1 : found->second.position;
}

std::int64_t length(Files::Handle file) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    return found == handles.end() ? -1 : static_cast<std::int64_t>(found->second.bytes.size());
}

bool isPending(Files::Handle file) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    return found != handles.end() && found->second.writing;
}

bool close(Files::Handle file, bool place) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    if (found == handles.end()) return false;
    // A buffer closed without place is dropped, and the entry keeps its earlier bytes or its
    // absence.
    if (found->second.writing && place) {
        Entry& entry = entries[found->second.entry];
        entry.bytes = std::move(found->second.bytes);
        entry.created = true;
    }
    handles.erase(found);
    return true;
}

void closeAll() {
    std::lock_guard guard(lock);
    handles.clear();
}

bool registeredName(const char* name, std::string& registered) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size()) return false;
    registered = entries[at].name;
    return true;
}

bool removeCreated(const char* name) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    // Only a file this run created and still present is removed. The name stays registered, so
    // create can make it again.
    if (at == entries.size() || !entries[at].created || !entries[at].bytes) return false;
    entries[at].bytes.reset();
    entries[at].created = false;
    return true;
}

void forgetCreated() {
    std::lock_guard guard(lock);
    for (Entry& entry : entries) entry.created = false;
}

}  // namespace FilesMemory

// The back end the tests and the fuzzer run on: a name registered here is served from
// memory, every other one from the disk, and every counted step asks the fault injector.
namespace TestFiles {
namespace {

const Files::Backend& disk = Files::disk;

// A memory name wins over a disk file of the same name.
bool resolveName(const char* name, std::string& path) {
    return FilesMemory::registeredName(name, path) || disk.resolveName(name, path);
}

Files::Handle openRead(const char* name) {
    if (!FilesMemory::serves(name)) return disk.openRead(name);
    if (Files::stepFails(Files::Step::OpenRead)) return Files::kNoHandle;
    return FilesMemory::openRead(name);
}

Files::Handle create(const char* name) {
    if (!FilesMemory::serves(name)) return disk.create(name);
    // A failed create also records EIO for the service.
    if (Files::stepFails(Files::Step::Create)) {
        Files::noteFailure(EIO);
        return Files::kNoHandle;
    }
    return FilesMemory::create(name);
}

bool nameTaken(const char* name) {
    // A reserved name with no bytes counts as free.
    return FilesMemory::serves(name) ? FilesMemory::contents(name).has_value() : disk.nameTaken(name);
}

std::int64_t read(Files::Handle file, void* buffer, std::int64_t count) {
    if (!FilesMemory::isHandle(file)) return disk.read(file, buffer, count);
    // A failing step leaves the position where it was.
    return Files::stepFails(Files::Step::Read) ? -1 : FilesMemory::read(file, buffer, count);
}

bool write(Files::Handle file, const void* buffer, std::int64_t count) {
    if (!FilesMemory::isHandle(file)) return disk.write(file, buffer, count);
    return !Files::stepFails(Files::Step::Write) && FilesMemory::write(file, buffer, count);
}

// A file in memory is written at once.
bool writeBehind(Files::Handle file, const void* buffer, std::int64_t count) {
    if (!FilesMemory::isHandle(file)) return disk.writeBehind(file, buffer, count);
    return write(file, buffer, count);
}

bool seek(Files::Handle file, std::int64_t position) {
    if (!FilesMemory::isHandle(file)) return disk.seek(file, position);
    return !Files::stepFails(Files::Step::Seek) && FilesMemory::seek(file, position);
}

bool skip(Files::Handle file, std::int64_t distance) {
    if (!FilesMemory::isHandle(file)) return disk.skip(file, distance);
    // The inner tell is not a counted step, so a skip counts once.
    return !Files::stepFails(Files::Step::Skip) && FilesMemory::seek(file, FilesMemory::tell(file) + distance);
}

std::int64_t tell(Files::Handle file) {
    if (!FilesMemory::isHandle(file)) return disk.tell(file);
    return Files::stepFails(Files::Step::Tell) ? -1 : FilesMemory::tell(file);
}

std::int64_t length(Files::Handle file) {
    if (!FilesMemory::isHandle(file)) return disk.length(file);
    return Files::stepFails(Files::Step::Length) ? -1 : FilesMemory::length(file);
}

// The same steps as on disk: the close, then the rename of a created file.
bool close(Files::Handle file, bool place) {
    if (!FilesMemory::isHandle(file)) return disk.close(file, place);
    // The close step is asked for reading handles too. The handle is released even when that step
    // fails, but the result is then false.
    const bool closed = !Files::stepFails(Files::Step::Close);
    if (!FilesMemory::isPending(file)) return FilesMemory::close(file, false) && closed;
    // Rename is asked only after a successful close with place set and no process exit begun. Any
    // failure still releases the handle and discards the buffer.
    const bool placed = place && closed && !Process::exitBegun() && !Files::stepFails(Files::Step::Rename);
    return FilesMemory::close(file, placed) && placed;
}

void abandon(Files::Handle file) {
    if (FilesMemory::isHandle(file)) {
        FilesMemory::close(file, false);
    } else {
        disk.abandon(file);
    }
}

void closeAll() {
    FilesMemory::closeAll();
    disk.closeAll();
}

Files::FileType typeOf(const char* name) {
    return FilesMemory::serves(name) ? Files::FileType::Regular : disk.typeOf(name);
}

bool sameFile(const char* a, const char* b) {
    std::string pathA, pathB;
    // Because of the short-circuit, a registered a leaves pathB unfilled, so both lookups run
    // again. Two names match only when both are in memory under one entry.
    if (FilesMemory::registeredName(a, pathA) || FilesMemory::registeredName(b, pathB)) {
        return FilesMemory::registeredName(a, pathA) && FilesMemory::registeredName(b, pathB) && pathA == pathB;
    }
    return disk.sameFile(a, b);
}

bool removeCreated(const char* name) {
    return FilesMemory::serves(name) ? FilesMemory::removeCreated(name) : disk.removeCreated(name);
}

// forgetNames, createReplacement and writesDone go straight to disk; stepFails goes to the fault
// injector.
const Files::Backend memoryBeforeDisk = {
    .resolveName = resolveName,
    .forgetNames = Files::disk.forgetNames,
    .openRead = openRead,
    .create = create,
    .createReplacement = Files::disk.createReplacement,
    .nameTaken = nameTaken,
    .read = read,
    .write = write,
    .writeBehind = writeBehind,
    .writesDone = Files::disk.writesDone,
    .seek = seek,
    .skip = skip,
    .tell = tell,
    .length = length,
    .close = close,
    .abandon = abandon,
    .closeAll = closeAll,
    .typeOf = typeOf,
    .sameFile = sameFile,
    .removeCreated = removeCreated,
    .stepFails = FilesFaults::stepFails,
};

// Chosen as the test program starts, before any test touches a file.
[[maybe_unused]] const bool chosen = (Files::useBackend(memoryBeforeDisk), true);

}  // namespace
}  // namespace TestFiles
