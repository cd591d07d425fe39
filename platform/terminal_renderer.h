// The adapter's monitor, behind VideoAdapter::monitorOn/monitorOff: while on, the
// terminal's alternate screen (or, where it has none, its cleared screen) shows the
// adapter's 80x25 text screen, rows past the window's bottom clipped (terminal_frame.h
// turns cells into bytes). Only the cells that changed are sent.
//
// Painting happens on the program's own thread, which alone touches text memory: when it
// notes a store and a frame is due (a ticker sets VideoAdapter::frameDue every 40 ms, so
// at most about 25 frames a second), before every wait for a key, and on refresh.
// Closing, also on every way out and from any thread, leaves the alternate screen, so the
// user's screen is as it was (or clears the screen where there is none). Ctrl-Z leaves it
// too and `fg` comes back to it with the panel redrawn whole; a resized window is cleared
// and redrawn whole, never past its edge.
#pragma once

namespace TerminalRenderer {

void open();
void close();
// Sends what changed now, if open.
void refresh();
// Clears VideoAdapter::frameDue and sends what changed, if open.
void paintDue();

}  // namespace TerminalRenderer
