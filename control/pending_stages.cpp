// Stages of the run that are not built yet. Each one that would have to act says so and
// ends the run; none pretends to have done its work. Delete a definition here in the
// commit that brings the real one.
#include "screen/display.h"
#include "screen/status_screen.h"

// Screen: until the panel exists, every display is a plain one.
DisplayClass displayClass = DisplayClass::Plain;
std::uint16_t videoSegment = 0xB800;
DisplayClass Display::detectClass() { return DisplayClass::Other; }
void Display::init() { displayClass = Display::detectClass(); }
void StatusScreen::show() {}
void StatusScreen::restore() {}
void StatusScreen::putText(const char*, int, int, int) {}
void StatusScreen::drawBar(int) {}
void StatusScreen::spin(SpinStyle, int, int, int) {}
void StatusScreen::drawKeyHelp() {}
