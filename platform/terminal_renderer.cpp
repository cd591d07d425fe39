#include "platform/terminal_renderer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/terminal_frame.h"
#include "platform/video_adapter.h"

namespace {

using TerminalFrame::Look;

// How often a frame falls due.
constexpr auto kFramePeriod = std::chrono::milliseconds(40);

// The panel goes up on the alternate screen and comes down leaving it, so the user's
// screen is as it was. A terminal without one (the Linux console) is cleared instead,
// going up and coming down, so the shell's prompt starts on a clean screen.
const char* const kEnterAlternate = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
const char* const kLeaveAlternate = "\x1b[0m\x1b[?25h\x1b[?1049l";
const char* const kEnterCleared = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
const char* const kLeaveCleared = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

// The renderer's state, guarded by terminalMutex: the terminal gets its bytes from one
// writer at a time, also when a signal's way out closes it from another thread.
std::mutex terminalMutex;
bool isOpen = false;                               // between open and close
Look shown[VideoAdapter::kCells];                  // what the terminal shows now
Look wanted[VideoAdapter::kCells];                 // the adapter's screen, captured
std::string bytes;                                 // the frame being sent
std::thread ticker;                                // marks frames due while open
std::condition_variable tickerWake;                // ends the ticker's wait at close
bool restoreRegistered = false;                    // close is on every way out
bool away = false;                                 // the shell has the screen (Ctrl-Z, background)
std::atomic<bool> sizeChanged{false};              // SIGWINCH came: redraw whole at the next paint
int visibleColumns = VideoAdapter::kColumns;       // the part of the panel the window shows
int visibleRows = VideoAdapter::kRows;
bool alternateScreen = true;                       // the terminal has one (else it is cleared)

const char* const kClear = "\x1b[0m\x1b[H\x1b[2J";

void enter() {
    const char* sequence = alternateScreen ? kEnterAlternate : kEnterCleared;
    Terminal::write(sequence, std::strlen(sequence));
}

void leave() {
    const char* sequence = alternateScreen ? kLeaveAlternate : kLeaveCleared;
    Terminal::write(sequence, std::strlen(sequence));
}

// Forgets what the terminal shows, so the next paint sends every cell.
void forgetShown() {
    for (Look& look : shown) look.text = nullptr;
}

void readWindowSize() {
    int columns = VideoAdapter::kColumns, rows = VideoAdapter::kRows;
    if (!Terminal::windowSize(columns, rows) || columns <= 0 || rows <= 0) return;
    visibleColumns = std::min(columns, static_cast<int>(VideoAdapter::kColumns));
    visibleRows = std::min(rows, static_cast<int>(VideoAdapter::kRows));
}

// Sends what changed since the last paint. terminalMutex is held.
void paint() {
    if (away) {
        // `fg` of a job running in the background sends no SIGCONT: the panel comes back
        // at the first paint after the job owns the terminal again.
        if (!Terminal::inForeground(STDOUT_FILENO)) return;
        enter();
        away = false;
        sizeChanged.store(true);
    }
    if (sizeChanged.exchange(false)) {
        // A resized window may have wrapped or cut what it showed: start from a clear
        // screen and draw every cell that fits.
        readWindowSize();
        Terminal::write(kClear, std::strlen(kClear));
        forgetShown();
    }
    TerminalFrame::capture(wanted);
    bytes.clear();
    TerminalFrame::frame(shown, wanted, VideoAdapter::colours(), bytes, visibleColumns, visibleRows);
    if (!bytes.empty()) Terminal::write(bytes.data(), bytes.size());
    std::copy(std::begin(wanted), std::end(wanted), std::begin(shown));
    // Cells beyond the window's edge were not sent: they are drawn once it grows.
    for (int cell = 0; cell < VideoAdapter::kCells; ++cell) {
        if (cell % VideoAdapter::kColumns >= visibleColumns || cell / VideoAdapter::kColumns >= visibleRows) {
            shown[cell].text = nullptr;
        }
    }
}

// Ctrl-Z: the shell's own screen comes back before the process stops.
void stop() {
    std::lock_guard lock(terminalMutex);
    if (!isOpen || away) return;
    leave();
    away = true;
}

// The job continues: in the foreground the panel comes back whole (the program's thread
// paints it, as only that thread reads text memory), also after a stop it could not see
// coming (SIGSTOP), when the shell may have written over it; in the background the shell
// keeps the screen.
void resume() {
    std::lock_guard lock(terminalMutex);
    if (!isOpen) return;
    if (!Terminal::inForeground(STDOUT_FILENO)) {
        if (!away) leave();
        away = true;
        return;
    }
    if (away) enter();
    away = false;
    sizeChanged.store(true);
    TerminalRenderer::frameDue.store(true);
}

void resized() {
    sizeChanged.store(true);
    TerminalRenderer::frameDue.store(true);
}

void tick() {
    std::unique_lock lock(terminalMutex);
    while (isOpen) {
        tickerWake.wait_for(lock, kFramePeriod);
        TerminalRenderer::frameDue.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

namespace TerminalRenderer {

std::atomic<bool> frameDue{false};

void open() {
    std::lock_guard lock(terminalMutex);
    if (isOpen) return;
    if (!restoreRegistered) {
        Process::onRestore(close);
        Process::onStopContinue(stop, resume);
        Process::onResize(resized);
        Keyboard::onBeforeWait(refresh);
        restoreRegistered = true;
    }
    // Whatever the console still holds belongs on the user's screen, not on ours.
    Console::flush();
    alternateScreen = Terminal::description().alternateScreen;
    enter();
    // A cleared screen: blank cells in the terminal's colours, as the adapter's own blank.
    Look blank = TerminalFrame::lookOf(' ', 0x07, nullptr, false);
    std::fill(std::begin(shown), std::end(shown), blank);
    readWindowSize();
    sizeChanged.store(false);
    away = false;
    isOpen = true;
    // The panel is drawn right after this: its first frame is due at once.
    frameDue.store(true);
    try {
        ticker = std::thread(tick);
    } catch (const std::system_error&) {
        // Without a ticker the screen is still brought up to date before every key wait.
    }
}

void close() {
    std::thread finished;
    {
        std::lock_guard lock(terminalMutex);
        if (!isOpen) return;
        // After Ctrl-Z or in the background the shell has its screen already.
        if (!away) leave();
        isOpen = false;
        frameDue.store(false);
        finished = std::move(ticker);
    }
    tickerWake.notify_all();
    if (finished.joinable()) finished.join();
}

void refresh() {
    std::lock_guard lock(terminalMutex);
    if (isOpen) paint();
}

void paintDue() {
    std::lock_guard lock(terminalMutex);
    frameDue.store(false, std::memory_order_relaxed);
    if (isOpen) paint();
}

}  // namespace TerminalRenderer
