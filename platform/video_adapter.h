// The emulated colour text adapter: 80x25 text memory (a character code, then its
// attribute, for every cell), font memory, the blink/bright-background switch and the
// cursor shape. Its monitor is the terminal on standard output (terminal_renderer.h),
// which reads this memory; the adapter knows nothing of its monitor, as a card does not.
//
// Text memory is a plain array that the program stores into, thousands of times a
// second; only the program's own thread touches it. The switches are atomics, as a
// signal's way out may set them from another thread.
#pragma once

#include <cstdint>

#include "platform/terminal.h"

namespace VideoAdapter {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCells = kColumns * kRows;
constexpr int kMemoryBytes = kCells * 2;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kMonochromeSegment = 0xB000;
constexpr int kFontSlotBytes = 32;  // font memory keeps 32 scan lines a code

// Back to the state at power-on, for the terminal as it is now described: text mode 3
// (7 on a monochrome terminal), blank light-grey-on-black memory, blinking on, the
// underline cursor, every code with its standard shape.
void powerOn();

// What the attached terminal can show, as found at power-on.
TerminalColours colours();
// The current video mode: 3 colour text, 7 monochrome text.
std::uint8_t mode();

// The kMemoryBytes of text memory at a segment; nullptr where no memory answers.
std::uint8_t* memoryAt(std::uint16_t segment);

// Font memory, block 0. Stores count shapes of bytesPerGlyph scan lines from firstCode
// on. A terminal cannot draw a bitmap, so each shape comes with the character a terminal
// shows for it; standIns nullptr means these are the code page's standard shapes.
void loadShapes(const std::uint8_t* table, int count, int firstCode, int bytesPerGlyph, const char* const* standIns);
const std::uint8_t* shape(std::uint8_t code);
// What the terminal shows for a code's current shape; nullptr for its standard one.
const char* standIn(std::uint8_t code);

// On: attribute bit 7 blinks the character; off: it selects a bright background.
void setBlinking(bool on);
bool blinking();

// Cursor shape as scan lines; bit 5 of the start line hides the cursor.
void setCursorShape(std::uint8_t start, std::uint8_t end);
std::uint8_t cursorStart();
std::uint8_t cursorEnd();

}  // namespace VideoAdapter
