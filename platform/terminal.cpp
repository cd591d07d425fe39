#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<const TerminalDescription*> fakeDescription{nullptr};  // tests' terminal
std::atomic<std::string*> capturedOutput{nullptr};                   // tests' screen bytes

TerminalDescription readDescription() {
    TerminalDescription terminal;
    terminal.isTerminal = Terminal::outputIsTty();
    terminal.term = std::getenv("TERM");
    terminal.colorTerm = std::getenv("COLORTERM");
    terminal.noColor = std::getenv("NO_COLOR") != nullptr;
    winsize size{};
    if (terminal.isTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        terminal.columns = size.ws_col;
        terminal.rows = size.ws_row;
    }
    if (terminal.isTerminal) {
        terminal.foreground = Terminal::inForeground(STDOUT_FILENO);
        Terminal::readTerminfo(terminal);
    }
    return terminal;
}

bool equals(const char* text, const char* other) { return text != nullptr && std::strcmp(text, other) == 0; }

// Terminfo's count for direct colour terminals is 2^24; 256 and up is the 256-colour class.
constexpr int kPaletteColours = 256;
constexpr int kFewestColours = 8;
constexpr int kDirectColours = 1 << 24;
// The smallest window the panel is drawn on at start.
constexpr int kPanelColumns = 80;
constexpr int kPanelRows = 7;

}  // namespace

namespace Terminal {

const TerminalDescription& description() {
    if (const TerminalDescription* fake = fakeDescription.load()) return *fake;
    static const TerminalDescription real = readDescription();
    return real;
}

void setFake(const TerminalDescription* fake) { fakeDescription.store(fake); }

bool outputIsTty() {
    static const bool tty = isatty(STDOUT_FILENO) == 1;
    return tty;
}

TerminalColours colours(const TerminalDescription& terminal) {
    // A background job draws nothing over the shell that owns the terminal; a terminal
    // terminfo does not know, or one whose cursor cannot be placed, gets plain lines.
    if (!terminal.isTerminal || !terminal.foreground || !terminal.known || !terminal.cursorAddressing) {
        return TerminalColours::None;
    }
    // The panel's rows that matter are its top seven, all 80 columns wide; rows below the
    // window's bottom are clipped, as after a resize.
    if (terminal.columns < kPanelColumns || terminal.rows < kPanelRows) return TerminalColours::None;
    if (terminal.noColor || terminal.colourCount < kFewestColours) return TerminalColours::Monochrome;
    // A terminal without an alternate screen (the Linux console) gets the panel too: the
    // renderer clears the screen instead of switching screens.
    if (equals(terminal.colorTerm, "truecolor") || equals(terminal.colorTerm, "24bit") ||
        terminal.colourCount >= kDirectColours) {
        return TerminalColours::TrueColour;
    }
    if (terminal.colourCount >= kPaletteColours) return TerminalColours::Palette256;
    return TerminalColours::Sixteen;
}

bool inForeground(int fd) {
    pid_t owner = tcgetpgrp(fd);
    return owner < 0 || owner == getpgrp();
}

bool windowSize(int& columns, int& rows) {
    if (const TerminalDescription* fake = fakeDescription.load()) {
        columns = fake->columns;
        rows = fake->rows;
        return true;
    }
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

void write(const char* bytes, std::size_t count) {
    if (std::string* sink = capturedOutput.load()) {
        sink->append(bytes, count);
        return;
    }
    while (count > 0) {
        ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void captureOutput(std::string* sink) { capturedOutput.store(sink); }

}  // namespace Terminal
