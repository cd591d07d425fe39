// Named files held in memory, which the file service serves in place of the disk in the
// tests and the fuzzer. A name given here is matched as the service matches names (case
// aside, "\" as "/"), but as a whole: it has no directory. Opening, reading, seeking and
// creating such a name go through the same calls and the same injected faults as on
// disk; a created file takes the name only when it is closed complete, as on disk. Every
// other name goes to the disk.
#pragma once

#include <optional>
#include <string>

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
// Lets go of the files created so far: none counts as created by this run any more.
void forgetCreated();

}  // namespace FilesMemory
