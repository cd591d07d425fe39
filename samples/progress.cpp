#include "samples/progress.h"

#include <cerrno>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/percent.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "screen/display.h"
#include "screen/status_screen.h"

void pollAbortKey() {
    if (Keyboard::keyWaiting() && Keyboard::readKey() == Keyboard::kEsc) fatalError(ErrorCode::UserAbort, "");
}

namespace ProgressTracker {

void update(Files::Handle file) {
    const std::int64_t position = Files::tell(file);
    if (position < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    const int percent = percentOf(position, inputLength);
    if (fullScreen()) {
        StatusScreen::drawBar(percent);
    } else if (Console::isTerminal()) {
        // The next figure overwrites this one.
        Console::saveCursor();
        Console::print("[%d%%]", percent);
        Console::restoreCursor();
    } else {
        // Redirected, the figures simply follow each other, buffered like any other text
        // rather than flushed chunk by chunk.
        Console::print("[%d%%]", percent);
    }
}

}  // namespace ProgressTracker
