// The real program on a pseudo-terminal, as a user's terminal emulator would hold it:
// everything it sends is kept, keys and window sizes come from the test, and the
// terminal's modes can be read before and after. Either the program alone (it is the
// session leader and the terminal's foreground job) or an interactive shell with job
// control that the test types into.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct PtyRun {
    int status = -1;
    int signal = 0;
    std::string screen;  // every byte the program sent to the terminal
    termios before{}, after{};
};

bool sameModes(const termios& a, const termios& b);

// Appends what the terminal has received within waitMs; false when nothing came.
bool readSome(int master, std::string& screen, int waitMs);
// Reads until text has arrived at or after `from`; false after the deadline.
bool readUntil(int master, std::string& screen, const char* text, std::size_t from = 0, int seconds = 30);
// Reads until the program has ended and everything it sent is in; false if it does not end.
bool readToEnd(int master, pid_t child, std::string& screen, int* status);

// What a test does while the program runs: master is the terminal's other side.
using DuringRun = std::function<void(int master, pid_t child, std::string& screen)>;

// Runs klaron with TERM=xterm-256color (environment entries override it) on a terminal
// of columns x rows in directory.
PtyRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                     const DuringRun& during = {}, const std::vector<std::string>& environment = {},
                     int columns = 80, int rows = 25);

// An interactive bash (no startup files, no line editing) with job control on an 80x25
// pseudo-terminal; its prompt is kPrompt.
class ShellSession {
public:
    static constexpr const char* kPrompt = "ready$ ";

    ShellSession(const std::string& directory, const std::vector<std::string>& environment);
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    bool started() const { return shell_ > 0; }
    void type(const std::string& keys);
    // Reads until text arrives after the point marked last (or the start).
    bool waitFor(const char* text, int seconds = 30);
    // From here on, waitFor looks only at what arrives later.
    void mark() { mark_ = screen_.size(); }
    std::size_t position() const { return screen_.size(); }
    const std::string& screen() const { return screen_; }
    termios modes() const;

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t shell_ = -1;
    std::string screen_;
    std::size_t mark_ = 0;
};
