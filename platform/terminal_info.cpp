// The terminfo half of the terminal's description. Kept apart because <term.h> defines
// a macro for every capability name (columns, lines, ...), which must not leak into the
// rest of the platform.
//
// The terminfo library is opened only here, the first time a description is read: a
// run whose output is not a terminal never asks terminfo anything, so it does not pay
// for loading and relocating the library at start.
#include "platform/terminal.h"

#include <curses.h>
#include <dlfcn.h>
#include <term.h>
#include <unistd.h>

namespace {

struct Terminfo {
    decltype(&::setupterm) setupterm = nullptr;
    decltype(&::tigetnum) tigetnum = nullptr;
    decltype(&::tigetstr) tigetstr = nullptr;
    decltype(&::set_curterm) set_curterm = nullptr;
    decltype(&::del_curterm) del_curterm = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library's entry points, or none when it cannot be opened (then no terminal is
// known to terminfo, and the run writes plain lines).
const Terminfo* terminfo() {
    static const Terminfo* const loaded = [] () -> const Terminfo* {
        static Terminfo entries;
        void* library = dlopen(KLARON_TINFO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        const bool complete = find(library, "setupterm", entries.setupterm) &&
                              find(library, "tigetnum", entries.tigetnum) &&
                              find(library, "tigetstr", entries.tigetstr) &&
                              find(library, "set_curterm", entries.set_curterm) &&
                              find(library, "del_curterm", entries.del_curterm);
        return complete ? &entries : nullptr;
    }();
    return loaded;
}

bool hasString(const Terminfo& library, const char* capability) {
    const char* value = library.tigetstr(const_cast<char*>(capability));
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
    const Terminfo* library = terminfo();
    if (library == nullptr) return;
    int error = 0;
    // setupterm replaces the current entry; the one read here is freed before returning,
    // so asking again (a test's table of names) costs nothing.
    if (library->setupterm(terminal.term, STDOUT_FILENO, &error) != OK) return;
    terminal.known = true;
    int colours = library->tigetnum(const_cast<char*>("colors"));
    terminal.colourCount = colours > 0 ? colours : 0;
    terminal.cursorAddressing = hasString(*library, "cup");
    terminal.alternateScreen = hasString(*library, "smcup") && hasString(*library, "rmcup");
    terminal.cursorSaving = hasString(*library, "sc") && hasString(*library, "rc");
    terminal.cursorHiding = hasString(*library, "civis") && hasString(*library, "cnorm");
    library->del_curterm(library->set_curterm(nullptr));
}

}  // namespace Terminal
