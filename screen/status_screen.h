// The full-screen status panel: the top seven rows of the text screen.
#pragma once

#include <cstdint>

enum class SpinStyle : std::uint8_t {
    Rotate = 1,
    Flash = 2,
    Erase = 4,
};

namespace StatusScreen {
// As at program start: no panel rows saved, the spinner at rest.
void resetState();
void show();
void restore();
// On a way out: a plain line under way ended first when a message follows, then restore().
void restoreForExit(bool endLine);
// Writes text into consecutive cells from (column, row), both from 1, wrapping into the
// next row; never past the end of video memory.
void putText(const char* text, int column, int row, int attribute);
void drawBar(int percent);
void spin(SpinStyle style, int column, int row, int attribute);
void drawKeyHelp();
void setBlinking(std::uint8_t on);
void loadGlyphs(const std::uint8_t* table, int byteCount);
}
