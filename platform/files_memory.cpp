/*
 * Serves named files from memory in place of the disk, through two tables guarded by one mutex:
 * entries (a registered name, its bytes if any, and whether this run created them) and open
 * handles (a private copy of the bytes with a position). store and reserve fill the entries.
 * openRead copies an entry's bytes into a new handle, and create opens an empty writing handle on
 * any registered name. close with place set hands the written bytes to the entry and marks it
 * created. Entries are only erased by clear, which drops every handle too, so the entry index a
 * handle keeps stays valid.
 */
#include "platform/files_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace {

struct Entry {
    // Keeps the spelling it was first registered with; a later store under another spelling of the
    // same name changes only the bytes.
    std::string name;  // as registered
    std::optional<std::string> bytes;  // nothing: no file under the name
    bool created = false;  // by Files::create in this run
};

// entry indexes entries. A reader's bytes are copied at open, so a store made afterwards does not
// change what it reads.
struct OpenFile {
    std::size_t entry;
    std::string bytes;  // what is read, or what is being written
    std::int64_t position = 0;
    bool writing = false;
};

// Far above any descriptor the process can have, so the two kinds never meet.
constexpr Files::Handle kFirstHandle = 1 << 24;

// Guards entries, handles and nextHandle; every public call takes it, and find and openEntry
// expect it held.
std::mutex lock;
std::vector<Entry> entries;
std::map<Files::Handle, OpenFile> handles;
// Never reset, so a handle dropped by clear or closeAll is never issued again and later calls on
// it fail.
Files::Handle nextHandle = kFirstHandle;

// "Dir\\File.TXT" and "dir/file.txt" both give "dir/file.txt".
std::string normalised(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = c == '\\' ? '/' : AsciiCase::lower(c);
    return key;
}

// The entry of a name, entries.size() when there is none. The lock is held.
std::size_t find(const std::string& name) {
    const std::string key = normalised(name);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Each stored name is normalised again on every lookup. Duplicates cannot arise, since put
        // appends only when find fails.
        if (normalised(entries[i].name) == key) return i;
    }
    return entries.size();
}

void put(const std::string& name, std::optional<std::string> bytes) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size()) {
        entries.push_back({name, std::move(bytes)});
    } else {
        entries[at].bytes = std::move(bytes);
        // Stored bytes are no longer this run's creation, so removeCreated will not delete them.
        entries[at].created = false;
    }
}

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
    return openEntry(at, *entries[at].bytes, false);
}

Files::Handle create(const char* name) {
    std::lock_guard guard(lock);
    const std::size_t at = find(name);
    if (at == entries.size()) {
        errno = ENOENT;
        return Files::kNoHandle;
    }
    return openEntry(at, {}, true);
}

std::int64_t read(Files::Handle file, void* buffer, std::int64_t count) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    if (found == handles.end() || found->second.writing) return -1;
    OpenFile& open = found->second;
    const auto size = static_cast<std::int64_t>(open.bytes.size());
    // With 10 bytes at position 8, a count of 5 gives 2; at position 12 it gives 0.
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
    const auto end = static_cast<std::size_t>(open.position + count);
    // After a seek past the end, the gap is filled with zero bytes: 3 bytes written at position 4
    // of an empty file give a length of 7, the first 4 of them zero.
    if (open.bytes.size() < end) open.bytes.resize(end);
    std::memcpy(open.bytes.data() + open.position, buffer, static_cast<std::size_t>(count));
    open.position += count;
    return true;
}

bool seek(Files::Handle file, std::int64_t position) {
    std::lock_guard guard(lock);
    const auto found = handles.find(file);
    // A position past the end is accepted; a read there returns 0.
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
    // A reading handle, or place false, is only erased, and the entry keeps its old bytes.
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
    if (at == entries.size() || !entries[at].created || !entries[at].bytes) return false;
    // The name stays registered with no file, so openRead fails with ENOENT while create can make
    // it again.
    entries[at].bytes.reset();
    entries[at].created = false;
    return true;
}

void forgetCreated() {
    std::lock_guard guard(lock);
    for (Entry& entry : entries) entry.created = false;
}

}  // namespace FilesMemory
