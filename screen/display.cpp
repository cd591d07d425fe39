#include "screen/display.h"

#include "platform/video_adapter.h"
#include "platform/video_bios.h"

DisplayClass displayClass = DisplayClass::Plain;
std::uint16_t videoSegment = VideoAdapter::kColourSegment;

namespace Display {
void resetState() {
    displayClass = DisplayClass::Plain;
    videoSegment = VideoAdapter::kColourSegment;
}
}  // namespace Display

namespace {
constexpr std::uint8_t kMonochromeTextMode = 7;
constexpr std::uint8_t kNoAnswer = 0xFF;             // BH preset: an EGA BIOS changes it
constexpr std::uint8_t kDisplayCombinationRead = 0x00;
constexpr std::uint8_t kFunctionSupported = 0x1A;  // AL after a VGA BIOS answered
}  // namespace

namespace Display {

DisplayClass detectClass() {
    // Mode 7 first: a VGA showing monochrome text is still a monochrome screen.
    if (VideoBios::currentMode() == kMonochromeTextMode) return DisplayClass::Monochrome;
    DisplayClass candidate = DisplayClass::Other;
    if (VideoBios::egaInformation(kNoAnswer) != kNoAnswer) candidate = DisplayClass::Ega;
    if (VideoBios::displayCombination(kDisplayCombinationRead) == kFunctionSupported) candidate = DisplayClass::Vga;
    return candidate;
}

void init() {
    displayClass = detectClass();
    videoSegment = displayClass == DisplayClass::Monochrome ? VideoAdapter::kMonochromeSegment
                                                            : VideoAdapter::kColourSegment;
}

}  // namespace Display
