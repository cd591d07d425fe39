// The terminfo half of the terminal's description. Kept apart because <term.h> defines
// a macro for every capability name (columns, lines, ...), which must not leak into the
// rest of the platform.
#include "platform/terminal.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace {

bool hasString(const char* capability) {
    const char* value = tigetstr(const_cast<char*>(capability));
    // nullptr: absent; -1 cast to a pointer: not a string capability.
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

}  // namespace

namespace Terminal {

void readTerminfo(TerminalDescription& terminal) {
    terminal.known = false;
    terminal.colourCount = 0;
    terminal.cursorAddressing = terminal.alternateScreen = terminal.cursorSaving = terminal.cursorHiding = false;
    if (terminal.term == nullptr || terminal.term[0] == '\0') return;
    int error = 0;
    // setupterm replaces the current entry; the one read here is freed before returning,
    // so asking again (a test's table of names) costs nothing.
    if (setupterm(terminal.term, STDOUT_FILENO, &error) != OK) return;
    TERMINAL* entry = cur_term;
    terminal.known = true;
    int colours = tigetnum(const_cast<char*>("colors"));
    terminal.colourCount = colours > 0 ? colours : 0;
    terminal.cursorAddressing = hasString("cup");
    terminal.alternateScreen = hasString("smcup") && hasString("rmcup");
    terminal.cursorSaving = hasString("sc") && hasString("rc");
    terminal.cursorHiding = hasString("civis") && hasString("cnorm");
    del_curterm(entry);
}

}  // namespace Terminal
