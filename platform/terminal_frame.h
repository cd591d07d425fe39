// How the adapter's screen becomes terminal bytes: each cell's look (UTF-8 text through
// code page 437 or a loaded shape's stand-in, colours from its attribute) and the bytes
// that bring a terminal from one screen of looks to another, changed cells only.
//
// The monitor (terminal_renderer.cpp) paints with these; nothing outside platform/ uses
// them but the renderer's tests and the panel benchmark, which check the bytes exactly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace TerminalFrame {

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
// The adapter's screen as it looks now: VideoAdapter::kCells looks.
void capture(Look* looks);
// Appends to out the bytes that turn a terminal showing `shown` into one showing
// `wanted` (VideoAdapter::kCells looks each), for the cells within a window of
// columns x rows.
void frame(const Look* shown, const Look* wanted, TerminalColours colours, std::string& out,
           int columns = 80, int rows = 25);

}  // namespace TerminalFrame
