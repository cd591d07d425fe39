// The kind of display, detected once at start: plain console lines or the panel.
#pragma once

#include <cstdint>

enum class DisplayClass : std::uint8_t {
    Plain = 0,       // FANCY off
    Monochrome = 1,  // video mode 7
    Other = 2,       // neither EGA nor VGA
    Ega = 3,
    Vga = 4,
};

extern DisplayClass displayClass;
extern std::uint16_t videoSegment;

// Below Ega: plain console output; Ega and above: the full-screen panel.
inline bool fullScreen() { return displayClass >= DisplayClass::Ega; }

namespace Display {
// As at program start: plain output, the colour adapter's segment.
void resetState();
DisplayClass detectClass();
void init();
}
