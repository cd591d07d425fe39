#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

bool terminalInput = false;      // standard input is a terminal
std::mutex modesMutex;           // raw mode is set and put back from the signal thread too
bool rawMode = false;            // the terminal is in our raw mode; guarded by modesMutex
termios savedModes{};            // the terminal's modes before raw mode was set
termios rawModes{};              // the modes of the run
bool endOfInput = false;         // a pipe or file has no more bytes
std::deque<unsigned char> bytes; // read from standard input, not yet taken as keys
void (*beforeWait)() = nullptr;

// How long the bytes of one escape sequence may trail its ESC: a lone ESC is a key.
constexpr int kSequenceGapMs = 30;
// How often a wait for a key looks again whether the job is still in the foreground.
constexpr int kForegroundCheckMs = 100;

void enterRawMode();

// Whether this job may read keys now. A background job's keys belong to the shell: it
// reads none, as at the end of input. Back in the foreground (`fg` of a running job comes
// without SIGCONT), taking the keys sets raw mode again before the next key is read.
bool takeKeysIfOurs() {
    if (!terminalInput) return true;
    if (!Terminal::inForeground(STDIN_FILENO)) return false;
    bool raw;
    {
        std::lock_guard lock(modesMutex);
        raw = rawMode;
    }
    if (!raw) enterRawMode();
    return true;
}

// Saves the terminal's modes as they are now and sets raw mode, if this job owns the
// terminal. Called at start and whenever the job continues, as the shell may have set
// other modes meanwhile.
void enterRawMode() {
    std::lock_guard lock(modesMutex);
    // Once a way out has begun (a signal's, on its own thread) the modes it put back
    // stay: a key wait on the program's thread must not set raw mode again after them.
    if (Process::exitBegun()) return;
    if (!terminalInput || !Terminal::inForeground(STDIN_FILENO)) return;
    if (rawMode) {
        // Still ours after a stop we did not see coming (SIGSTOP): the shell may have
        // put its own modes back meanwhile.
        tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
        return;
    }
    if (tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
    rawModes = savedModes;
    rawModes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));  // keys at once, unechoed; ISIG stays for Ctrl-C
    rawModes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));    // Enter arrives as CR; Ctrl-S is a key
    rawModes.c_cc[VMIN] = 1;
    rawModes.c_cc[VTIME] = 0;
    rawMode = tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) == 0;
}

void restoreModes() {
    std::lock_guard lock(modesMutex);
    if (!rawMode) return;
    rawMode = false;
    // In the background the modes are the shell's now; they are left alone.
    if (Terminal::inForeground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

// SIGCONT: raw mode again in the foreground; in the background the shell has its own
// modes set, and they stay.
void resumeModes() {
    if (Terminal::inForeground(STDIN_FILENO)) {
        enterRawMode();
    } else {
        std::lock_guard lock(modesMutex);
        rawMode = false;
    }
}

// Reads what standard input has, waiting up to timeoutMs (-1: until something comes).
void fill(int timeoutMs) {
    if (endOfInput || !takeKeysIfOurs()) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) return;
    if (ready <= 0) return;
    // The job may have gone to the background while it waited.
    if (!takeKeysIfOurs()) return;
    unsigned char buffer[64];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (n < 0 && errno == EIO && !takeKeysIfOurs()) {
        // Read from the background (SIGTTIN is ignored): no key now, but later maybe.
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        endOfInput = true;
    }
}

unsigned char take() {
    unsigned char byte = bytes.front();
    bytes.pop_front();
    return byte;
}

// Swallows the rest of an escape sequence whose ESC has been taken.
void skipSequence() {
    if (bytes.empty()) return;
    unsigned char introducer = take();
    if (introducer == '[') {
        // Parameters and intermediates up to the final byte.
        for (;;) {
            if (bytes.empty()) fill(kSequenceGapMs);
            if (bytes.empty()) return;
            unsigned char byte = take();
            if (byte >= 0x40 && byte <= 0x7E) return;
        }
    }
    if (introducer == 'O') {
        if (bytes.empty()) fill(kSequenceGapMs);
        if (!bytes.empty()) take();
    }
}

int nextKey() {
    unsigned char byte = take();
    if (byte == '\n' || byte == '\r') return Keyboard::kEnter;
    if (byte == Keyboard::kEsc && terminalInput) {
        if (bytes.empty()) fill(kSequenceGapMs);
        if (bytes.empty()) return Keyboard::kEsc;
        skipSequence();
        return Keyboard::kExtended;
    }
    return byte;
}

}  // namespace

namespace Keyboard {

void start() {
    if (isatty(STDIN_FILENO) != 1) return;
    terminalInput = true;
    enterRawMode();
    Process::onRestoreModes(restoreModes);
    Process::onStopContinue(restoreModes, resumeModes);
}

bool keyWaiting() {
    if (bytes.empty()) fill(0);
    return !bytes.empty();
}

bool waitForKeyOr(int other, int timeoutMs) {
    if (!bytes.empty()) return true;
    // A finished input would always be ready, and a background job's keys are the
    // shell's: then only the other source is watched.
    const bool watchInput = !endOfInput && takeKeysIfOurs();
    pollfd sources[2] = {{other, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = watchInput ? 2 : 1;
    if (poll(sources, count, timeoutMs) > 0 && watchInput && sources[1].revents != 0) fill(0);
    return !bytes.empty();
}

int readKey() {
    if (beforeWait) beforeWait();
    Console::flush();
    while (bytes.empty()) {
        if (endOfInput || !takeKeysIfOurs()) return kNone;
        // A terminal is watched in slices: the job may be sent to the background, and
        // the screen may need a whole redraw after `fg` or a resize.
        fill(terminalInput ? kForegroundCheckMs : -1);
        if (bytes.empty() && terminalInput && beforeWait) beforeWait();
    }
    return nextKey();
}

int readKeyEcho() {
    int key = readKey();
    if (key >= 32 && key < 127) Console::print("%c", key);
    return key;
}

void onBeforeWait(void (*hook)()) { beforeWait = hook; }

}  // namespace Keyboard
