#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

#include "platform/terminal.h"

namespace {
// Whether standard output is a terminal, asked once: text is flushed at once there.
bool terminalOutput() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// A cursor sequence goes only to a terminal whose terminfo entry has cursor addressing
// and that operation; anything else would show up as stray characters.
void control(const char* sequence, bool capable) {
    const TerminalDescription& terminal = Terminal::description();
    if (terminal.isTerminal && terminal.known && terminal.cursorAddressing && capable) std::fputs(sequence, stdout);
}

bool canSave() { return Terminal::description().cursorSaving; }
bool canHide() { return Terminal::description().cursorHiding; }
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

void saveCursor() { control("\0337", canSave()); }
void restoreCursor() {
    control("\0338", canSave());
    flush();
}
void hideCursor() { control("\033[?25l", canHide()); }
void showCursor() {
    control("\033[?25h", canHide());
    flush();
}

}  // namespace Console
