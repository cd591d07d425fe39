// The one way out of a failed run: clean up, print the numbered message, exit with
// the number as status.
#pragma once

#include <cstdint>

enum class ErrorCode : std::uint8_t {
    InvalidOption = 1,
    InputNotFound = 2,
    VocCompressed = 3,
    VocCorrupt = 4,
    ReadError = 5,
    WriteError = 6,
    SameFile = 7,
    OutOfBounds = 8,
    ProgramFile = 9,
    PlaybackError = 10,
    InterruptError = 11,
    NoSoundBlaster = 12,
    UserAbort = 13,  // ESC: ends the run silently
    WavCorrupt = 14,
};

// Shuts the voice driver down if it is open, closes every file, deletes the output
// this run created, takes the panel down, prints the message (none for UserAbort)
// and ends the process with the code as its status.
[[noreturn]] void fatalError(ErrorCode code, const char* detail);

// When sound was asked for and the default device could not be opened, says so on
// standard error in one line (once per run; nothing otherwise). Called once the panel is
// down, on the way out of a run that ends well and of one that fails.
void tellSilentPlayback();

// A harness that runs jobs in-process (the fuzzer) sets a hook that fatalError calls
// first, before anything is cleaned up; the hook unwinds back to its caller by throwing.
// Should it return, the exit goes on as usual. nullptr removes it.
using FatalErrorHook = void (*)(ErrorCode code, const char* detail);
void setFatalErrorHook(FatalErrorHook hook);

// Makes SIGINT, SIGTERM and SIGHUP take the ESC way out (silently), after which the
// process ends by that signal.
void installInterruptHandler();

// The error message text of a code ("5: File read error").
const char* errorMessage(ErrorCode code);
