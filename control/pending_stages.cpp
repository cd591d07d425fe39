// Stages of the run that are not built yet. Each one that would have to act says so and
// ends the run; none pretends to have done its work. Delete a definition here in the
// commit that brings the real one.
#include <cstdio>

#include "platform/process.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/sample_files.h"
#include "samples/voc_walker.h"
#include "screen/display.h"
#include "screen/status_screen.h"

namespace {
[[noreturn]] void notBuilt(const char* stage) {
    std::fprintf(stderr, "klaron: %s is not built yet\n", stage);
    Process::exit(70);
}
}  // namespace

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

// Sample processing.
SampleKind inputKind = SampleKind::Raw;
std::int64_t inputLength = 0;
std::int64_t changeCount = 0;
bool fileExists(const char*) { notBuilt("sample processing"); }
std::int64_t fileLength(const char*) { notBuilt("sample processing"); }
bool resolveInput() { notBuilt("sample processing"); }
SampleKind classifyInput() { notBuilt("sample processing"); }
void nameOutput() { notBuilt("sample processing"); }
void VocWalker::run() { notBuilt("sample processing"); }
void HeaderedWalker::run() { notBuilt("sample processing"); }
std::int32_t probeVocRate(const char*) { notBuilt("sample processing"); }
