// The adapter's monitor. While open, the terminal's alternate screen shows the adapter's
// 80x25 text screen: codes as UTF-8 through code page 437 (or the stand-in of a shape the
// program loaded), attributes as colours, the VGA palette exactly in 24-bit colour, the
// nearest palette entry on 256 or 16 colours. Only the cells that changed are sent.
//
// Painting happens on the program's own thread, which alone touches text memory: when it
// notes a change and a frame is due (a ticker marks one every 40 ms, so at most about 25
// a second), before every wait for a key, and on refresh. Closing, also on every way out
// and from any thread, leaves the alternate screen, so the user's screen is as it was.
// Ctrl-Z leaves it too and `fg` comes back to it with the panel redrawn whole; a resized
// window is cleared and redrawn whole, never past its edge.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace TerminalRenderer {

void open();
void close();
// Sends what changed now, if open.
void refresh();

// Set by the ticker when a frame is due; cleared by the paint.
extern std::atomic<bool> frameDue;
void paintDue();
// The program has stored into text memory: paints if a frame is due. Costs one load
// otherwise, so it may follow every store.
inline void changed() {
    if (frameDue.load(std::memory_order_relaxed)) paintDue();
}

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
// `wanted` (kCells looks each), for the cells within a window of columns x rows.
void frame(const Look* shown, const Look* wanted, TerminalColours colours, std::string& out,
           int columns = 80, int rows = 25);

}  // namespace TerminalRenderer
