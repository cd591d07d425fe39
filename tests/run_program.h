// Runs the built klaron as a user would: arguments, keys on standard input, output
// captured from a pipe, in a chosen directory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    std::string output;   // standard output
    std::string errors;   // standard error
};

// Keys typed after a while: the bytes go to standard input afterMs after the previous ones.
struct TimedKeys {
    int afterMs;
    std::string bytes;
};

struct RunOptions {
    std::string keys;                  // standard input, all at once
    std::vector<TimedKeys> typing;     // then these, one after another; then the end of input
    std::string directory;             // working directory; empty: the test's own
    std::string program = KLARON_BINARY;
    int userId = -1;                   // run as this user (the test must be root)
    std::vector<std::string> environment;  // extra NAME=value entries
    int signal = 0;                    // sent to the program signalAfterMs after its start
    int signalAfterMs = 0;
    std::vector<int> closed;           // standard descriptors the program starts without
    std::atomic<pid_t>* pid = nullptr; // given the program's process id once it is started
};

RunResult runKlaron(const std::vector<std::string>& arguments, const RunOptions& options = {});

// A fresh empty directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The names in a directory, hidden ones included.
std::set<std::string> entries(const std::string& directory);
