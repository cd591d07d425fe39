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
    NotSampleFile = 15,  // plainly another sound format, or a VOC of 16-bit or compressed sound
};

// Shuts the voice driver down if it is open, closes every file, deletes the output
// this run created, takes the panel down, prints the message (none for UserAbort)
// and ends the process with the code as its status.
[[noreturn]] void fatalError(ErrorCode code, const char* detail);

// The detail of a refusal with its cause: "PATH (reason)", the form every file error
// takes, so a message reads "Error #6: File write error/Disk full?: PATH (Permission
// denied)". An empty or null reason leaves the path alone. Longer text is cut to fit.
constexpr int kDetailSize = 4096 + 256;
void describeRefusal(char (&detail)[kDetailSize], const char* path, const char* reason);
// fatalError with that detail.
[[noreturn]] void fatalErrorBecause(ErrorCode code, const char* path, const char* reason);
// A file error (2, 5, 6, 9) with the operating system's reason for the error number
// `reason` as cp gives it ("No such file or directory"); 0 when there is none (a file
// found shorter than it said). Pass errno right at the call that failed.
[[noreturn]] void fatalFileError(ErrorCode code, const char* path, int reason);

// fatalError with a line of advice printed under the message ("Convert it with: ...").
[[noreturn]] void fatalErrorAdvising(ErrorCode code, const char* detail, const char* advice);

// When sound was asked for and the default device could not be opened, says so on
// standard error in one line (once per run; nothing otherwise). Called once the panel is
// down, on the way out of a run that ends well and of one that fails.
void tellSilentPlayback();

// A harness that runs jobs in-process (the fuzzer) sets a hook that fatalError calls
// first, before anything is cleaned up; the hook unwinds back to its caller by throwing.
// Should it return, the exit goes on as usual. nullptr removes it.
using FatalErrorHook = void (*)(ErrorCode code, const char* detail);
void setFatalErrorHook(FatalErrorHook hook);

// How the areas above this one put things right on every way out, registered by the run
// at its start (the base knows no area). The sound is stopped first (no file read is
// under way once stop returns), then every file is closed and the output this run
// created deleted, then the sound device is shut down, and the screen comes back last;
// endLine: a message follows, so a plain line under way is ended first.
void setSoundCleanUp(void (*stop)(), void (*shutDown)());
void setScreenCleanUp(void (*restore)(bool endLine));

// Makes SIGINT, SIGTERM and SIGHUP take the ESC way out (silently), after which the
// process ends by that signal.
void installInterruptHandler();

// The error message text of a code ("5: File read error").
const char* errorMessage(ErrorCode code);
