// The process: start, the one way out that always restores the terminal, signals, and
// the program's own file.
#pragma once

namespace Process {

// Opens standard input, output and error on /dev/null where they are closed, ignores
// SIGPIPE and SIGXFSZ, and turns SIGINT, SIGTERM and SIGHUP into calls of the
// interrupt handler on a thread of their own.
void start(int argc, char** argv);

// Something to put back on every way out (the terminal's modes, the screen), run in
// reverse order of registration.
void onRestore(void (*restore)());

// The program's ESC way out for a signal, without printing; afterwards the process
// ends by that same signal.
void setInterruptHandler(void (*handler)());

// Called first by every way out: true for the first caller; any later caller (another
// thread) never returns, so a cleanup runs once and alone.
bool beginExit();

// True once a way out has begun, on any thread.
bool exitBegun();

// Restores, flushes and ends the process.
[[noreturn]] void exit(int status);

// The real path of the running program file.
const char* programPath();

}  // namespace Process
