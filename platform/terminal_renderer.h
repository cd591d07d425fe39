// The text adapter's monitor: while on, the terminal's alternate screen (or, where it has
// none, its cleared screen) shows the adapter's 80x25 text screen, rows past the window's
// bottom clipped (terminal_frame.h turns cells into bytes). Only the cells that changed
// are sent. The monitor reads the adapter's memory; the adapter knows nothing of it, so
// the program switches the monitor on and off and tells it of its stores here.
//
// Painting happens on the program's own thread, which alone touches text memory: when it
// notes a store and a frame is due (a ticker sets frameDue every 40 ms, so at most about
// 25 frames a second), before every wait for a key, and at the retrace (refresh).
// Closing, also on every way out and from any thread, leaves the alternate screen, so the
// user's screen is as it was (or clears the screen where there is none). Ctrl-Z leaves it
// too and `fg` comes back to it with the panel redrawn whole; a resized window is cleared
// and redrawn whole, never past its edge.
#pragma once

#include <atomic>

namespace TerminalRenderer {

// The monitor on: the terminal shows text memory from then on, its first frame due at
// once. Off: the user's own screen is back; off is also on every way out and may come
// from any thread.
void open();
void close();

// Set every 40 ms by the monitor's frame clock while it is on; paintDue clears it.
extern std::atomic<bool> frameDue;
// Clears frameDue and sends what changed, if open.
void paintDue();
// The program has stored into text memory: the monitor paints if a frame is due. Costs
// one load otherwise, so it may follow every store.
inline void noteStores() {
    if (frameDue.load(std::memory_order_relaxed)) paintDue();
}
// The vertical retrace: sends what changed now, if open, so the terminal shows what text
// memory holds.
void refresh();

}  // namespace TerminalRenderer
