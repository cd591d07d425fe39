#include "base/error_exit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <atomic>

#include "base/job.h"
#include "platform/audio_out.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Row N is the message of code N.
constexpr const char* kMessages[] = {
    "",
    "1: Invalid command line option",
    "2: Input file not found",
    "3: VOC file compressed",
    "4: VOC file corrupt/unsupported format",
    "5: File read error",
    "6: File write error/Disk full?",
    "7: Output file same as input file",
    "8: Option value out of bounds",
    "9: Cannot access program file",
    "10: Soundblaster playback error",
    "11: Soundblaster interrupt error",
    "12: Soundblaster not installed or wrong IO port",
    "13: (User abort)",
    "14: WAV file corrupt/unsupported format",
    "15: Not an 8-bit sample file",
};

FatalErrorHook fatalErrorHook = nullptr;
// What the areas above registered; read by the signal thread's way out too.
std::atomic<void (*)()> soundStop{nullptr};
std::atomic<void (*)()> soundShutDown{nullptr};
std::atomic<void (*)(bool)> screenRestore{nullptr};

void call(const std::atomic<void (*)()>& hook) {
    if (auto step = hook.load()) step();
}
const char* advice = nullptr;  // a line under the message, from fatalErrorAdvising

// What every way out of a failed or interrupted run does before it says anything: no
// sound, no open file, no half-written output, the screen as it was. What cannot wait
// comes first: anything that writes to the terminal or closes the sound device may find
// it stopped, and then a signal ends the process where it waits.
void cleanUp(bool endLine) {
    call(soundStop);
    Files::closeAll();
    // Only a file this run created is deleted; an output named on a failing command
    // line, or the input itself, is never touched.
    if (outputWritten) Files::removeCreated(outputPath);
    call(soundShutDown);
    if (auto restore = screenRestore.load()) restore(endLine);
}

// A signal takes the ESC way out, printing nothing.
void interrupted() { cleanUp(false); }

}  // namespace

void tellSilentPlayback() {
    static bool told = false;
    const std::string reason = AudioOut::silentFallback();
    if (told || reason.empty()) return;
    told = true;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "klaron: no sound device could be opened (%s): playback was silent; "
                 "KLARON_AUDIO=device makes this an error\n",
                 reason.c_str());
}

const char* errorMessage(ErrorCode code) { return kMessages[static_cast<int>(code)]; }

void setFatalErrorHook(FatalErrorHook hook) { fatalErrorHook = hook; }

void setSoundCleanUp(void (*stop)(), void (*shutDown)()) {
    soundStop.store(stop);
    soundShutDown.store(shutDown);
}

void setScreenCleanUp(void (*restore)(bool endLine)) { screenRestore.store(restore); }

void fatalError(ErrorCode code, const char* detail) {
    if (fatalErrorHook != nullptr) fatalErrorHook(code, detail);
    Process::beginExit();
    cleanUp(true);
    tellSilentPlayback();
    if (code != ErrorCode::UserAbort) {
        if (detail != nullptr && detail[0] != '\0') {
            Console::print("Error #%s: %s\n", errorMessage(code), Console::shown(detail).c_str());
        } else {
            Console::print("Error #%s\n", errorMessage(code));
        }
        if (advice != nullptr) Console::print("%s\n", Console::shown(advice).c_str());
        Console::write("\n");
        Console::write("Type KLARON /? or see KLARON.DOC for more information\n");
    }
    Process::exit(static_cast<int>(code));
}

void describeRefusal(char (&detail)[kDetailSize], const char* path, const char* reason) {
    if (reason == nullptr || reason[0] == '\0') {
        std::snprintf(detail, sizeof detail, "%s", path);
    } else {
        std::snprintf(detail, sizeof detail, "%s (%s)", path, reason);
    }
}

void fatalErrorBecause(ErrorCode code, const char* path, const char* reason) {
    char detail[kDetailSize];
    describeRefusal(detail, path, reason);
    fatalError(code, detail);
}

void fatalFileError(ErrorCode code, const char* path, int reason) {
    fatalErrorBecause(code, path, reason != 0 ? std::strerror(reason) : nullptr);
}

void fatalErrorAdvising(ErrorCode code, const char* detail, const char* line) {
    advice = line;
    fatalError(code, detail);
}

void installInterruptHandler() { Process::setInterruptHandler(interrupted); }
