#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/files_disk.h"

namespace {

std::string joined(const std::string& directory, const std::string& component) {
    if (directory.empty()) return component;
    if (directory == "/") return "/" + component;
    return directory + "/" + component;
}

std::string folded(std::string text) {
    for (char& c : text) c = AsciiCase::lower(c);
    return text;
}

// What each DOS name resolved to in this run, and each directory listed for it: a name is
// matched once, not at every call, and a directory listed at most once, since matching
// a component that is not there as written means reading the whole directory. Only this
// run's own changes are seen: a file it renames into place or deletes drops the names
// that may now resolve otherwise (those whose last component is that file's name but for
// case, in any directory: dropping too many costs a lookup, never a wrong answer) and
// every listing. The signal thread's way out resolves names too; namesLock is a leaf.
std::mutex namesLock;
std::unordered_map<std::string, std::string> resolvedNames;
// Per directory: each name in lower case, and the first entry in byte order that folds to it.
using Listing = std::unordered_map<std::string, std::string>;
std::unordered_map<std::string, Listing> listings;

Listing listingOf(const std::string& directory) {
    Listing listing;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return listing;
    while (const dirent* entry = readdir(dir)) {
        std::string& best = listing[folded(entry->d_name)];
        if (best.empty() || best > entry->d_name) best = entry->d_name;
    }
    closedir(dir);
    return listing;
}

// A failed lookup of one name costs about as much as reading this many bytes of a
// directory's listing (on ext4 a lookup that finds nothing takes one to two microseconds,
// a listing 30 to 45 ns a byte of its directory's size).
constexpr std::int64_t kLookupBytes = 64;
// More letters than this and their spellings are too many to try one by one.
constexpr std::size_t kMostLettersSpelt = 16;

// The places of a component's ASCII letters, the ones whose case may differ.
std::vector<std::size_t> lettersOf(const std::string& component) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (AsciiCase::lower(component[i]) != AsciiCase::upper(component[i])) letters.push_back(i);
    }
    return letters;
}

// Whether trying every spelling of a name with this many letters costs less than listing
// the directory: a folder of thousands of files is not read whole to find one name. Both
// find the same entry. A directory that cannot be read is listed (as nothing), as before.
bool cheaperToSpell(const std::string& directory, std::size_t letters) {
    if (letters > kMostLettersSpelt) return false;
    const char* path = directory.empty() ? "." : directory.c_str();
    struct stat info;
    if (stat(path, &info) != 0 || faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0) return false;
    return (std::int64_t{1} << letters) * kLookupBytes <= info.st_size;
}

// The first spelling of a component, in byte order, that names an entry: its letters in
// every mix of cases, upper before lower from the first letter on, each looked up. Empty
// when there is none.
std::string firstSpelling(const std::string& directory, const std::string& component,
                          const std::vector<std::size_t>& letters) {
    std::string spelling = component;
    const std::uint64_t count = std::uint64_t{1} << letters.size();
    for (std::uint64_t lowered = 0; lowered < count; ++lowered) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const char letter = component[letters[i]];
            const bool lower = ((lowered >> (letters.size() - 1 - i)) & 1) != 0;
            spelling[letters[i]] = lower ? AsciiCase::lower(letter) : AsciiCase::upper(letter);
        }
        struct stat info;
        if (lstat(joined(directory, spelling).c_str(), &info) == 0) return spelling;
    }
    return {};
}

// The directory entry that a component names: an exact match wins, else the first
// case-insensitive match in byte order. Empty when there is none.
std::string matchEntry(const std::string& directory, const std::string& component) {
    struct stat info;
    if (lstat(joined(directory, component).c_str(), &info) == 0) return component;
    {
        std::lock_guard lock(namesLock);
        const auto listed = listings.find(directory);
        if (listed != listings.end()) {
            const auto match = listed->second.find(folded(component));
            return match != listed->second.end() ? match->second : std::string();
        }
    }
    const std::vector<std::size_t> letters = lettersOf(component);
    if (cheaperToSpell(directory, letters.size())) return firstSpelling(directory, component, letters);
    Listing listing = listingOf(directory);
    const auto match = listing.find(folded(component));
    std::string found = match != listing.end() ? match->second : std::string();
    std::lock_guard lock(namesLock);
    listings.emplace(directory, std::move(listing));
    return found;
}

// The components of a DOS-style name ("\" is a separator too), empty ones left out.
std::vector<std::string> componentsOf(const std::string& text) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) components.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The host path of a DOS-style name: existing components are matched case-insensitively,
// a missing last component is taken in lower case. The name as it stands is tried first:
// when it is there, every component is an exact match and no directory is listed.
bool resolveAfresh(const std::string& text, std::string& path) {
    const std::vector<std::string> components = componentsOf(text);
    const std::string root = !text.empty() && (text[0] == '/' || text[0] == '\\') ? "/" : "";
    path = root;
    for (const std::string& component : components) path = joined(path, component);
    struct stat info;
    if (!path.empty() && path.size() < Files::kMaxPath && lstat(path.c_str(), &info) == 0) return true;

    path = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string component = components[i];
        if (component != "." && component != "..") {
            std::string found = matchEntry(path, component);
            if (!found.empty()) {
                component = found;
            } else if (i + 1 == components.size()) {
                for (char& c : component) c = AsciiCase::lower(c);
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

}  // namespace

namespace FilesDisk {

void forgetNames() {
    std::lock_guard lock(namesLock);
    listings.clear();
    resolvedNames.clear();
}

void forgetNamesLike(const std::string& base, bool placed) {
    std::lock_guard lock(namesLock);
    listings.clear();
    std::erase_if(resolvedNames, [&](const auto& entry) {
        const std::string entryBase = baseOf(entry.second);
        return AsciiCase::sameIgnoringCase(entryBase.c_str(), base.c_str()) && !(placed && entryBase == base);
    });
}

bool resolve(const char* name, std::string& path) {
    const std::string text(name);
    // A name that ends in a separator is a directory, never a file.
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        errno = EISDIR;
        return false;
    }
    {
        std::lock_guard lock(namesLock);
        const auto known = resolvedNames.find(text);
        if (known != resolvedNames.end()) {
            path = known->second;
            return true;
        }
    }
    if (!resolveAfresh(text, path)) return false;
    std::lock_guard lock(namesLock);
    resolvedNames.emplace(text, path);
    return true;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace FilesDisk
