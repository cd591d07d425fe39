/*
 * Runs the built program as a child process with standard input, output and error on pipes, and
 * gathers what it writes. Keys given all at once are written before the fork; a typist thread then
 * writes each timed batch and closes the pipe, while a signaller thread may send one signal after
 * a delay. The calling thread polls both output pipes until each reaches its end, joins the two
 * threads and reaps the child to fill RunResult. The rest are small file helpers and a temporary
 * directory removed with its object.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

RunResult runKlaron(const std::vector<std::string>& arguments, const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // Keys are in the pipe before the program starts, so that even its first look at the
    // keyboard finds them (a pipe holds far more than a test types).
    if (!options.keys.empty()) {
        [[maybe_unused]] ssize_t ignored = write(in[1], options.keys.data(), options.keys.size());
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must close in[1] as well, or its standard input would keep a writer and never
        // reach its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // Done after the redirection, so listing 0, 1 or 2 starts the program without that
        // descriptor.
        for (int fd : options.closed) close(fd);
        // Exit 126 marks a failure to set up the child and 127 a failed execv, so a test can tell
        // the two apart.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
        // The group is set before the user, since after giving up root the group can no longer
        // change; both take the same number.
        if (options.userId >= 0 && (setgid(static_cast<gid_t>(options.userId)) != 0 ||
                                    setuid(static_cast<uid_t>(options.userId)) != 0)) {
            _exit(126);
        }
        // argv[0] is the program path itself, followed by the arguments.
        std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(options.program.c_str(), argv.data());
        _exit(127);
    }
    if (options.pid != nullptr) options.pid->store(child);
    // The parent closes the child's ends, so its reads see end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program that stops reading early must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::thread typist([&options, keys = in[1]] {
        for (const TimedKeys& typed : options.typing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(typed.afterMs));
            [[maybe_unused]] ssize_t ignored = write(keys, typed.bytes.data(), typed.bytes.size());
        }
        // Closing gives the program end of input, even when there is no timed typing.
        close(keys);
    });
    std::thread signaller([&options, child] {
        if (options.signal == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.signalAfterMs));
        // The delay counts from when the thread starts, just after the fork.
        kill(child, options.signal);
    });

    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0) continue;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fd.fd, buffer, sizeof buffer);
            // A read of 0 or an error retires that pipe; the loop ends when both are retired.
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --open;
            } else {
                (fd.fd == out[0] ? result.output : result.errors).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Joining waits out any remaining typing and signal delays, even after the output has ended.
    typist.join();
    signaller.join();
    int status = 0;
    waitpid(child, &status, 0);
    // status stays -1 unless the program exited normally, and signal stays 0 unless a signal ended
    // it.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "klaron-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat counts a symbolic link as existing even when its target is missing.
    return lstat(path.c_str(), &info) == 0;
}

std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> names;
    // The iterator skips the "." and ".." entries.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}
