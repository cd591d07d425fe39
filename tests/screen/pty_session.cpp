/*
 * Drives either the program or an interactive bash on a pseudo-terminal and collects every byte
 * the child sends. runOnTerminal opens a terminal pair and forks a child that takes the slave as
 * its controlling terminal and execs the program. It then lets an optional callback act on the
 * master, drains output until the child ends, and records the exit status and the modes read
 * before and after. ShellSession keeps one pair open for its whole lifetime, starts bash with a
 * fixed prompt and waits for it; tests then type keys and wait for text past a mark. Each reading
 * helper polls the master briefly, appends what came and stops at a deadline.
 */
#include "pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

// Only the four flag words and the control characters are compared; any other termios field, such
// as the line speeds, may differ without making the modes unequal.
bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool readSome(int master, std::string& screen, int waitMs) {
    pollfd fd{master, POLLIN, 0};
    // A timeout and a poll error both return false before any read, so the caller cannot tell them
    // apart.
    if (poll(&fd, 1, waitMs) <= 0) return false;
    char buffer[4096];
    // One call takes at most 4096 bytes; anything more that is waiting is left for the next call.
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool readUntil(int master, std::string& screen, const char* text, std::size_t from, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The search starts at from, so text that arrived before that offset never satisfies it; each
    // pass waits at most 20 ms, so the deadline is checked about that often even while nothing
    // arrives.
    while (screen.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        readSome(master, screen, 20);
    }
    return true;
}

bool readToEnd(int master, pid_t child, std::string& screen, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Output is read between non-blocking checks, so a child that fills the terminal's buffer can
    // still go on writing and end; after 60 s the child is left unreaped and false is returned.
    while (waitpid(child, status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        readSome(master, screen, 20);
    }
    // Once the child is reaped, reading goes on until 50 ms pass with nothing new, collecting what
    // was still buffered in the terminal.
    while (readSome(master, screen, 50)) {
    }
    return true;
}

namespace {

// Runs in the forked child just before exec: the defaults are set first and each entry is applied
// afterwards, so an entry such as TERM=vt100 replaces the default.
void useEnvironment(const std::vector<std::string>& environment) {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
    unsetenv("NO_COLOR");
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
}

}  // namespace

PtyRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory, const DuringRun& during,
                     const std::vector<std::string>& environment, int columns, int rows) {
    PtyRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // If openpty fails, the run comes back with status -1 and an empty screen.
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    tcgetattr(slave, &run.before);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        // The parent keeps its own descriptor for the slave, which lets it read the modes again
        // after the child is gone.
        login_tty(slave);
        // The exit codes 126 and 127 let run.status tell a failed chdir from a failed exec.
        if (chdir(directory.c_str()) != 0) _exit(126);
        useEnvironment(environment);
        std::vector<char*> argv{const_cast<char*>(KLARON_BINARY)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(KLARON_BINARY, argv.data());
        _exit(127);
    }
    // The slave stays open here, so the modes can be read after the program has gone.
    if (during) during(master, child, run.screen);
    int status = 0;
    // A child still running after readToEnd's deadline is killed and reaped; SIGKILL leaves
    // WIFEXITED false, so status stays -2 and signal records SIGKILL.
    if (!readToEnd(master, child, run.screen, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        run.status = -2;  // did not end
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    tcgetattr(slave, &run.after);
    close(slave);
    close(master);
    return run;
}

ShellSession::ShellSession(const std::string& directory, const std::vector<std::string>& environment) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    // If openpty fails, shell_ stays -1, so started() reports false.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    shell_ = fork();
    if (shell_ == 0) {
        close(master_);
        login_tty(slave_);
        if (chdir(directory.c_str()) != 0) _exit(126);
        useEnvironment(environment);
        // PS1 is set after the environment entries, so no entry can replace the prompt that
        // waitFor looks for.
        setenv("PS1", kPrompt, 1);
        // The options keep startup files from changing the prompt and turn off readline, so typed
        // keys arrive as plain line input; -i makes the shell interactive, which gives it job
        // control.
        execlp("bash", "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    // mark_ is still 0 here, so the first prompt is searched from the start of the screen.
    waitFor(kPrompt);
}

ShellSession::~ShellSession() {
    if (shell_ > 0) {
        // The shell is killed and reaped before the descriptors close, so no zombie outlives the
        // session.
        kill(shell_, SIGKILL);
        int status = 0;
        waitpid(shell_, &status, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void ShellSession::type(const std::string& keys) {
    // A short or failed write is not reported to the caller.
    [[maybe_unused]] ssize_t ignored = write(master_, keys.data(), keys.size());
}

bool ShellSession::waitFor(const char* text, int seconds) {
    if (master_ < 0) return false;
    return readUntil(master_, screen_, text, mark_, seconds);
}

termios ShellSession::modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}
