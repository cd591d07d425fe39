// The terminal on standard output as a display: what it can show (a tty of at least
// 80x25, and how many colours), and the one place that writes the screen's bytes to it.
// Tests put a fake description in place of the real one.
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

// Decides from a description; the usual reading of TERM and COLORTERM.
TerminalColours colours(const TerminalDescription& terminal);

// Writes all bytes to standard output, past interruptions; drops them if it is closed.
void write(const char* bytes, std::size_t count);
// Sends what write is given to the end of *sink instead (nullptr: to standard output
// again). For tests; the sink is written under the renderer's lock.
void captureOutput(std::string* sink);

}  // namespace Terminal
