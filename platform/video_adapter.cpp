#include "platform/video_adapter.h"

#include <atomic>
#include <cstring>

namespace {

// The adapter's registers and memories, one comment each.
std::uint8_t textMemory[VideoAdapter::kMemoryBytes];                // code, then attribute, a cell
std::uint8_t fontMemory[256][VideoAdapter::kFontSlotBytes];         // block 0 shapes, written by the program's thread
std::atomic<const char*> standIns[256];                              // terminal stand-in per code, nullptr: standard
std::atomic<bool> blinkingOn{true};                                  // attribute bit 7 blinks
std::atomic<std::uint8_t> cursorStartLine{6};                        // cursor scan lines (6..7: underline)
std::atomic<std::uint8_t> cursorEndLine{7};
std::atomic<TerminalColours> terminalColours{TerminalColours::None};  // the monitor, read at power-on

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kLightGreyOnBlack = 0x07;

// The adapter is on before the program's first call.
[[maybe_unused]] const bool poweredOn = (VideoAdapter::powerOn(), true);

}  // namespace

namespace VideoAdapter {

void powerOn() {
    terminalColours.store(Terminal::colours(Terminal::description()));
    // Each cell takes two bytes, so stepping by 2 sets every code byte to a space and every
    // attribute byte to light grey on black.
    for (int offset = 0; offset < kMemoryBytes; offset += 2) {
        textMemory[offset] = kBlank;
        textMemory[offset + 1] = kLightGreyOnBlack;
    }
    std::memset(fontMemory, 0, sizeof fontMemory);
    for (auto& standIn : standIns) standIn.store(nullptr);
    blinkingOn.store(true);
    cursorStartLine.store(6);
    cursorEndLine.store(7);
}

TerminalColours colours() { return terminalColours.load(); }

std::uint8_t mode() { return colours() == TerminalColours::Monochrome ? 7 : 3; }

std::uint8_t* memoryAt(std::uint16_t segment) {
    // Each mode answers only at its own segment; any other segment gets nullptr.
    std::uint16_t own = mode() == 7 ? kMonochromeSegment : kColourSegment;
    return segment == own ? textMemory : nullptr;
}

void loadShapes(const std::uint8_t* table, int count, int firstCode, int bytesPerGlyph, const char* const* standInTable) {
    if (bytesPerGlyph < 0 || bytesPerGlyph > kFontSlotBytes) return;
    // Codes past 255 end the loop, and negative codes are skipped while i still indexes the table:
    // firstCode 250 with count 10 loads codes 250 to 255 from entries 0 to 5.
    for (int i = 0; i < count && firstCode + i < 256; ++i) {
        int code = firstCode + i;
        if (code < 0) continue;
        std::memset(fontMemory[code], 0, kFontSlotBytes);
        std::memcpy(fontMemory[code], table + i * bytesPerGlyph, static_cast<std::size_t>(bytesPerGlyph));
        standIns[code].store(standInTable ? standInTable[i] : nullptr);
    }
}

const std::uint8_t* shape(std::uint8_t code) { return fontMemory[code]; }

const char* standIn(std::uint8_t code) { return standIns[code].load(); }

void setBlinking(bool on) { blinkingOn.store(on); }
bool blinking() { return blinkingOn.load(); }

void setCursorShape(std::uint8_t start, std::uint8_t end) {
    cursorStartLine.store(start);
    cursorEndLine.store(end);
}
std::uint8_t cursorStart() { return cursorStartLine.load(); }
std::uint8_t cursorEnd() { return cursorEndLine.load(); }

}  // namespace VideoAdapter
