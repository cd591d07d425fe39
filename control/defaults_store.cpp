#include "control/defaults_store.h"

#include <cstdio>

#include "base/error_exit.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/program_file.h"

namespace {

// How long a save waits in silence for another one, and how long at all.
constexpr double kQuietSeconds = 1.0;
constexpr double kGiveUpSeconds = 30.0;

[[noreturn]] void cannotSave(const char* programPath, const char* reason) {
    fatalErrorBecause(ErrorCode::ProgramFile, programPath, reason);
}

// Waits for this run's turn to save. ESC ends the wait as it ends a run; the signals do
// as always.
void waitForTurn(const char* programPath) {
    const std::uint32_t start = Clock::ticks();
    bool told = false;
    for (;;) {
        const ProgramFile::Lock lock = ProgramFile::tryLock(programPath);
        if (lock == ProgramFile::Lock::Taken) return;
        if (lock == ProgramFile::Lock::Failed) cannotSave(programPath, ProgramFile::failureReason());
        const double waited = (Clock::ticks() - start) / Clock::kTicksPerSecond;
        if (waited >= kGiveUpSeconds) {
            static char reason[4096 + 64];
            std::snprintf(reason, sizeof reason, "another save has held %s for 30 seconds", ProgramFile::lockPath());
            cannotSave(programPath, reason);
        }
        if (waited >= kQuietSeconds && !told) {
            Console::print("Waiting for another save to finish (%s)...\n", Console::shown(ProgramFile::lockPath()).c_str());
            Console::flush();
            told = true;
        }
        if (Keyboard::waitForKeyOr(-1, 50) && Keyboard::readKey() == Keyboard::kEsc) {
            fatalError(ErrorCode::UserAbort, nullptr);
        }
    }
}

}  // namespace

void saveDefaults(const char* programPath) {
    // The record's place in the file is found from the loaded image, so no build step
    // has to know it.
    std::int64_t offset = ProgramFile::offsetOf(&settings);
    if (offset < 0) cannotSave(programPath, "the defaults record is not in the program file");
    // Every way out lets go of the lock, so no other save waits for a run that has ended.
    Process::onRestore(ProgramFile::unlock);
    waitForTurn(programPath);
    if (!ProgramFile::patch(programPath, offset, &settings, sizeof settings)) {
        cannotSave(programPath, ProgramFile::failureReason());
    }
    ProgramFile::unlock();
    Console::print("Saving new defaults to %s\n", Console::shown(programPath).c_str());
}
