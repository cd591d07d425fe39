#include "control/defaults_store.h"

#include <cerrno>

#include "control/error_exit.h"
#include "control/settings.h"
#include "platform/console.h"
#include "platform/program_file.h"

void saveDefaults(const char* programPath) {
    // The record's place in the file is found from the loaded image, so no build step
    // has to know it.
    std::int64_t offset = ProgramFile::offsetOf(&settings);
    if (offset < 0) fatalError(ErrorCode::ProgramFile, programPath);
    // A refusal that no call failed for (a file that is not the program) has no reason.
    errno = 0;
    if (!ProgramFile::patch(programPath, offset, &settings, sizeof settings))
        fatalFileError(ErrorCode::ProgramFile, programPath, errno);
    Console::print("Saving new defaults to %s\n", Console::shown(programPath).c_str());
}
