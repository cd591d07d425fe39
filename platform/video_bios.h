// The video BIOS services (interrupt 10h) the program calls, over the emulated adapter.
// What the BIOS answers follows the terminal on standard output: no answer beyond mode 3
// for a terminal the panel cannot use, mode 7 for one without colour, the EGA answer for
// 8 or 16 colours, the EGA and VGA answers for 256 colours or more.
#pragma once

#include <cstdint>

namespace VideoBios {

// Service 0Fh: the current video mode (AL).
std::uint8_t currentMode();
// Service 12h, BL = 10h: EGA information. Returns BH afterwards; a BIOS without the
// service leaves it as it was passed.
std::uint8_t egaInformation(std::uint8_t bh);
// Service 1Ah, AL = 00h: read the display combination code. Returns AL afterwards,
// 1Ah where the service exists, else as it was passed.
std::uint8_t displayCombination(std::uint8_t al);
// Service 10h, AL = 03h: BL = 1 blinking, 0 bright backgrounds (EGA and VGA only).
void setBlinking(std::uint8_t bl);
// Service 11h, AL = 00h: loads count user shapes of bytesPerGlyph lines into font block
// `block` from firstCode on, without resetting the mode (EGA and VGA only). standIns: the
// character a terminal shows for each shape (see VideoAdapter::loadShapes).
void loadUserFont(const std::uint8_t* table, int count, int firstCode, int block, int bytesPerGlyph,
                  const char* const* standIns);
// Service 01h: cursor shape, start and end scan lines; start bit 5 hides it.
void setCursorShape(std::uint8_t start, std::uint8_t end);

constexpr std::uint8_t kCursorHidden = 0x20;

}  // namespace VideoBios
