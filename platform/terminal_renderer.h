// The adapter's monitor. While open, the terminal's alternate screen shows the adapter's
// 80x25 text screen: codes as UTF-8 through code page 437 (or the stand-in of a shape the
// program loaded), attributes as colours, the VGA palette exactly in 24-bit colour, the
// nearest palette entry on 256 or 16 colours. Only the cells that changed are sent, at
// most about 25 times a second from a thread of its own, and at once before every wait
// for a key and on refresh. Closing (also on every way out) leaves the alternate screen,
// so the user's screen is as it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace TerminalRenderer {

void open();
void close();
// Sends what changed now, if open.
void refresh();

constexpr int kCells = 80 * 25;
constexpr std::uint8_t kDefaultColour = 0xFF;  // the terminal's own background

// How one cell looks on the terminal.
struct Look {
    const char* text = nullptr;   // UTF-8; nullptr: not known, so always drawn
    std::uint8_t foreground = 0;  // palette index 0 to 15
    std::uint8_t background = 0;  // palette index 0 to 15, or kDefaultColour
    bool blink = false;
    bool operator==(const Look& other) const;
};

Look lookOf(std::uint8_t code, std::uint8_t attribute, const char* standIn, bool blinking);
// The adapter's screen as it looks now.
void capture(Look* looks);
// Appends to out the bytes that turn a terminal showing `shown` into one showing
// `wanted` (kCells looks each).
void frame(const Look* shown, const Look* wanted, TerminalColours colours, std::string& out);

}  // namespace TerminalRenderer
