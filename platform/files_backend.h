// Where the file service sends each call: a table of the operations behind Files::, one
// back end for the whole run. The program serves every name from the disk; a test puts a
// back end of its own in front of the disk once, before its first file call.
#pragma once

#include <cstdint>
#include <string>

namespace Files {

// As files.h has them (a back end needs no more of the service's callers' side).
using Handle = int;
enum class FileType;

// The steps of a call that a failing disk can fail, each asked of the back end as it is
// taken (stepFails), in the order the calls make them.
enum class Step : unsigned char { OpenRead, Create, Mode, Read, Write, Seek, Skip, Tell, Length, Close, Rename };

struct Backend {
    // The host path a name stands for; false when it cannot be had.
    bool (*resolveName)(const char* name, std::string& hostPath);
    void (*forgetNames)();
    Handle (*openRead)(const char* name);
    Handle (*create)(const char* name);
    Handle (*createReplacement)(const char* hostPath);
    bool (*nameTaken)(const char* name);
    std::int64_t (*read)(Handle file, void* buffer, std::int64_t count);
    bool (*write)(Handle file, const void* buffer, std::int64_t count);
    bool (*writeBehind)(Handle file, const void* buffer, std::int64_t count);
    bool (*writesDone)();
    bool (*seek)(Handle file, std::int64_t position);
    bool (*skip)(Handle file, std::int64_t distance);
    std::int64_t (*tell)(Handle file);
    std::int64_t (*length)(Handle file);
    // place: a file from create is put in place; else it is removed (and the answer false).
    bool (*close)(Handle file, bool place);
    void (*abandon)(Handle file);
    void (*closeAll)();
    FileType (*typeOf)(const char* name);
    bool (*sameFile)(const char* a, const char* b);
    bool (*removeCreated)(const char* name);
    // True when this step is to fail with EIO, as on a failing disk.
    bool (*stepFails)(Step step);
};

// The disk: every name a host path, every handle a descriptor.
extern const Backend disk;

// Puts a back end in place of the disk for the rest of the process.
void useBackend(const Backend& backend);

// Asks the back end in use whether this step fails (errno is then EIO).
bool stepFails(Step step);

// For a back end: why the create or close under way failed, as lastFailureReason tells
// it. A rule of the service's own (which wins), or the operating system's error.
void noteRefusal(const char* reason);
void noteFailure(int error);

}  // namespace Files
