// The process: start, the one way out that always restores the terminal, signals, and
// the program's own file.
#pragma once

namespace Process {

// Opens standard input, output and error on /dev/null where they are closed, ignores
// SIGPIPE, SIGXFSZ, SIGTTOU and SIGTTIN (a background job is never stopped by touching
// its terminal, least of all on its way out), and turns SIGINT, SIGTERM and SIGHUP into
// calls of the interrupt handler, and SIGTSTP, SIGCONT and SIGWINCH into the calls
// below, on a thread of their own. Answers nullptr, or what could not be had (that
// thread): the run must not go on without it.
const char* start(int argc, char** argv);

// What to do when the job is stopped from the keyboard (Ctrl-Z: give the shell its screen
// and modes back, before the process stops) and whenever it continues (SIGCONT from `fg`
// or `bg`: take the terminal again if in the foreground). Stops run in reverse order of
// registration, continues in order.
void onStopContinue(void (*stop)(), void (*resume)());

// Called when the terminal's window changes size.
void onResize(void (*resize)());

// Something to put back on every way out (the terminal's modes, the screen), run in
// reverse order of registration.
void onRestore(void (*restore)());

// Something to put back first on every way out, before anything is written: it writes
// nothing and never waits on the terminal (the terminal's modes).
void onRestoreModes(void (*restore)());

// The program's ESC way out for a signal, without printing; afterwards the process
// ends by that same signal.
void setInterruptHandler(void (*handler)());

// Called first by every way out: true for the first caller; any later caller (another
// thread) never returns, so a cleanup runs once and alone. A signal's way out that finds
// another under way lets it finish, and ends the process by the signal within a second
// whatever that one is waiting on.
bool beginExit();

// True once a way out has begun, on any thread.
bool exitBegun();

// Restores, flushes and ends the process.
[[noreturn]] void exit(int status);

// The real path of the running program file.
const char* programPath();

}  // namespace Process
