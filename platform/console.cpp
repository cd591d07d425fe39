#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace {
// Whether standard output is a terminal, asked once: cursor operations make sense only there.
bool terminalOutput() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void control(const char* sequence) {
    if (terminalOutput()) std::fputs(sequence, stdout);
}
}  // namespace

namespace Console {

void write(const char* text) {
    std::fputs(text, stdout);
    if (terminalOutput()) std::fflush(stdout);
}

void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    if (terminalOutput()) std::fflush(stdout);
}

void flush() { std::fflush(stdout); }

bool isTerminal() { return terminalOutput(); }

void saveCursor() { control("\0337"); }
void restoreCursor() {
    control("\0338");
    flush();
}
void hideCursor() { control("\033[?25l"); }
void showCursor() {
    control("\033[?25h");
    flush();
}

}  // namespace Console
