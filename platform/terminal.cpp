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
    terminal.isTerminal = isatty(STDOUT_FILENO) == 1;
    terminal.term = std::getenv("TERM");
    terminal.colorTerm = std::getenv("COLORTERM");
    terminal.noColor = std::getenv("NO_COLOR") != nullptr;
    winsize size{};
    if (terminal.isTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        terminal.columns = size.ws_col;
        terminal.rows = size.ws_row;
    }
    return terminal;
}

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

bool equals(const char* text, const char* other) { return text != nullptr && std::strcmp(text, other) == 0; }

}  // namespace

namespace Terminal {

const TerminalDescription& description() {
    if (const TerminalDescription* fake = fakeDescription.load()) return *fake;
    static const TerminalDescription real = readDescription();
    return real;
}

void setFake(const TerminalDescription* fake) { fakeDescription.store(fake); }

TerminalColours colours(const TerminalDescription& terminal) {
    if (!terminal.isTerminal || terminal.term == nullptr || terminal.term[0] == '\0' || equals(terminal.term, "dumb")) {
        return TerminalColours::None;
    }
    // The panel needs the whole 80x25 screen it was designed for.
    if (terminal.columns < 80 || terminal.rows < 25) return TerminalColours::None;
    if (terminal.noColor) return TerminalColours::Monochrome;
    if (equals(terminal.colorTerm, "truecolor") || equals(terminal.colorTerm, "24bit") ||
        contains(terminal.term, "-direct")) {
        return TerminalColours::TrueColour;
    }
    if (contains(terminal.term, "256color")) return TerminalColours::Palette256;
    return TerminalColours::Sixteen;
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
