/*
 * Answers each BIOS service from the terminal's colour level as the adapter captured it. Where a
 * real BIOS without the service would leave a register alone, the caller's register value is
 * passed back unchanged.
 */
#include "platform/video_bios.h"

#include "platform/video_adapter.h"

namespace {

// These compare by the enum's order, so every level from Sixteen up counts as EGA class and every
// level from Palette256 up as VGA class.
bool egaClass() { return VideoAdapter::colours() >= TerminalColours::Sixteen; }
bool vgaClass() { return VideoAdapter::colours() >= TerminalColours::Palette256; }

constexpr std::uint8_t kEgaColourMonitor = 0x00;  // BH: a colour monitor is attached
constexpr std::uint8_t kServiceSupported = 0x1A;

}  // namespace

namespace VideoBios {

std::uint8_t currentMode() { return VideoAdapter::mode(); }

std::uint8_t egaInformation(std::uint8_t bh) { return egaClass() ? kEgaColourMonitor : bh; }

std::uint8_t displayCombination(std::uint8_t al) { return vgaClass() ? kServiceSupported : al; }

void setBlinking(std::uint8_t bl) {
    // Any nonzero BL selects blinking.
    if (egaClass()) VideoAdapter::setBlinking(bl != 0);
}

void loadUserFont(const std::uint8_t* table, int count, int firstCode, int block, int bytesPerGlyph,
                  const char* const* standIns) {
    // Only block 0 is ever shown in the modes this adapter offers.
    if (!egaClass() || block != 0) return;
    VideoAdapter::loadShapes(table, count, firstCode, bytesPerGlyph, standIns);
}

void setCursorShape(std::uint8_t start, std::uint8_t end) { VideoAdapter::setCursorShape(start, end); }

}  // namespace VideoBios
