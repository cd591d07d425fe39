// The terminal on standard output as a display: what it can show (a tty of at least
// 80x7 that this process may draw on, and what its terminfo entry says it can do), and
// the one place that writes the screen's bytes to it. Tests put a fake description in
// place of the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TerminalDescription {
    bool isTerminal = false;        // standard output is a tty
    const char* term = nullptr;     // TERM, nullptr when unset
    const char* colorTerm = nullptr;  // COLORTERM, nullptr when unset
    bool noColor = false;           // NO_COLOR is set, whatever its value
    int columns = 0;                // size of the window in cells
    int rows = 0;
    bool foreground = true;         // this process's group owns the terminal (not a background job)
    // From the terminfo entry of term (Terminal::readTerminfo).
    bool known = false;             // terminfo has an entry for term
    int colourCount = 0;            // 0: no colours
    bool cursorAddressing = false;  // cup
    bool alternateScreen = false;   // smcup and rmcup
    bool cursorSaving = false;      // sc and rc
    bool cursorHiding = false;      // civis and cnorm
};

// What the terminal can show, from nothing to 24-bit colour.
enum class TerminalColours : std::uint8_t {
    None,        // not a screen we may draw on: plain lines only
    Monochrome,  // the user asked for no colour
    Sixteen,     // 8 or 16 colours
    Palette256,
    TrueColour,
};

namespace Terminal {

// The terminal on standard output, read once at first use; or the fake.
const TerminalDescription& description();
// Replaces the real description (nullptr returns to it). For tests.
void setFake(const TerminalDescription* fake);

// Whether standard output is a tty, the real one whatever the fake says; asked of the
// system once.
bool outputIsTty();

// Fills the terminfo part of a description from the entry of terminal.term.
void readTerminfo(TerminalDescription& terminal);

// Decides from a description: a window of at least 80x7, terminfo's colour count and
// cursor addressing; COLORTERM=truecolor or 24bit for 24-bit colour; NO_COLOR wins.
TerminalColours colours(const TerminalDescription& terminal);

// Whether this process's group is the foreground group of the terminal on fd. False for
// a background job, which must neither change the terminal's modes nor read from it.
bool inForeground(int fd);

// The window's size now (the fake's size in tests); false when it cannot be had.
bool windowSize(int& columns, int& rows);

// Writes all bytes to standard output, past interruptions; drops them if it is closed.
void write(const char* bytes, std::size_t count);
// Sends what write is given to the end of *sink instead (nullptr: to standard output
// again). For tests; the sink is written under the renderer's lock.
void captureOutput(std::string* sink);

}  // namespace Terminal
