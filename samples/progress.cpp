#include "samples/progress.h"

#include "base/error_exit.h"
#include "base/job.h"
#include "base/percent.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "samples/output_file.h"
#include "screen/display.h"
#include "screen/status_screen.h"

void pollAbortKey() {
    if (!Keyboard::keyWaiting() || Keyboard::readKey() != Keyboard::kEsc) return;
    // A write of the output still going out that failed was met before the key.
    OutputFile::settle();
    fatalError(ErrorCode::UserAbort, "");
}

namespace {

// The figure last written in plain mode, -1 before a walk's first. In a file of more
// than a hundred chunks most chunks leave the figure as it was; writing it again would
// change nothing the user sees (on a terminal it overwrites itself, piped it would only
// repeat) but cost two writes to the terminal per chunk.
int shownPercent = -1;

}  // namespace

namespace ProgressTracker {

void start() { shownPercent = -1; }

void update(std::int64_t position) {
    const int percent = percentOf(position, inputLength);
    if (fullScreen()) {
        StatusScreen::drawBar(percent);
        return;
    }
    if (percent == shownPercent) return;
    shownPercent = percent;
    if (Console::isTerminal()) {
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
