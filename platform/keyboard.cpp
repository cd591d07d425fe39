#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/console.h"
#include "platform/process.h"

namespace {

bool terminalInput = false;      // standard input is a terminal in raw mode
termios savedModes{};            // the terminal's modes before the run
bool endOfInput = false;         // a pipe or file has no more bytes
std::deque<unsigned char> bytes; // read from standard input, not yet taken as keys
void (*beforeWait)() = nullptr;

// How long the bytes of one escape sequence may trail its ESC: a lone ESC is a key.
constexpr int kSequenceGapMs = 30;

void restoreModes() {
    if (terminalInput) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

// Reads what standard input has, waiting up to timeoutMs (-1: until something comes).
void fill(int timeoutMs) {
    if (endOfInput) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) return;
    if (ready <= 0) return;
    unsigned char buffer[64];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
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
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
    termios raw = savedModes;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));  // keys at once, unechoed; ISIG stays for Ctrl-C
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));    // Enter arrives as CR; Ctrl-S is a key
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    terminalInput = true;
    Process::onRestore(restoreModes);
}

bool keyWaiting() {
    if (bytes.empty()) fill(0);
    return !bytes.empty();
}

bool waitForKeyOr(int other, int timeoutMs) {
    if (!bytes.empty()) return true;
    pollfd sources[2] = {{other, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = endOfInput ? 1 : 2;  // a finished input would always be ready
    if (poll(sources, count, timeoutMs) > 0 && count == 2 && sources[1].revents != 0) fill(0);
    return !bytes.empty();
}

int readKey() {
    if (beforeWait) beforeWait();
    Console::flush();
    while (bytes.empty()) {
        if (endOfInput) return kNone;
        fill(-1);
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
