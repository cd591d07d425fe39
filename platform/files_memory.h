// Test-only: named files held in memory, which the file service serves in place of the
// disk. A name given here is matched as the service matches names (case aside, "\" as
// "/"), but as a whole: it has no directory. Opening, reading, seeking and creating such
// a name go through the same calls and the same injected faults as on disk; a created
// file takes the name only when it is closed complete, as on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace FilesMemory {

// A file under that name holding these bytes, from now on.
void store(const std::string& name, std::string bytes);
// A name with no file under it yet, where Files::create makes one in memory.
void reserve(const std::string& name);
// What a file under that name holds; nothing when there is none (or the name is not
// served from memory).
std::optional<std::string> contents(const std::string& name);
// Forgets every name and closes every handle of a memory file.
void clear();

// The file service's side.
bool serves(const char* name);
bool isHandle(Files::Handle file);
Files::Handle openRead(const char* name);
Files::Handle create(const char* name);
std::int64_t read(Files::Handle file, void* buffer, std::int64_t count);
bool write(Files::Handle file, const void* buffer, std::int64_t count);
bool seek(Files::Handle file, std::int64_t position);
std::int64_t tell(Files::Handle file);
std::int64_t length(Files::Handle file);
// True for a file from create, not yet in place.
bool isPending(Files::Handle file);
// Closes the handle; a file from create takes its name when place is true, else it is
// dropped. False for a handle not open (closed already, or by closeAll).
bool close(Files::Handle file, bool place);
void closeAll();
// The name as registered (for resolveName); false when it is not served from memory.
bool registeredName(const char* name, std::string& registered);
bool removeCreated(const char* name);
void forgetCreated();

}  // namespace FilesMemory
