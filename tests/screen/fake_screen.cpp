/*
 * Sets up and takes down the state a screen test runs in, and reads cells back out of the
 * adapter's memory. The constructor installs a described terminal, captures what is sent to it
 * into bytes, powers on the adapter and resets the screen, settings, names and samples. It then
 * runs Display::init and hands the clock a tick counter; the destructor closes the renderer and
 * undoes the rest. Cells are two bytes each, code then attribute, in the memory videoSegment
 * names.
 */
#include "fake_screen.h"

#include "platform/clock.h"
#include "platform/terminal_renderer.h"
#include "platform/video_adapter.h"
#include "screen/display.h"
#include "screen/panel_state.h"
#include "tests/support/reset.h"

std::atomic<std::uint32_t> FakeScreen::tick{0};

namespace {
// Clock takes a plain function, so the static counter is read through this one.
std::uint32_t fakeTicks() { return FakeScreen::tick.load(); }

std::uint8_t* memory() { return VideoAdapter::memoryAt(videoSegment); }
// Rows of 80 cells counted from (1, 1): column 80 of row 25 is at (24 * 80 + 79) * 2 = 3998.
int offsetOf(int column, int row) { return ((row - 1) * 80 + column - 1) * 2; }
}  // namespace

TerminalDescription FakeScreen::describe(TerminalColours colours) {
    TerminalDescription terminal{true, "xterm", nullptr, false, 80, 25};
    switch (colours) {
        case TerminalColours::None: terminal.isTerminal = false; break;
        case TerminalColours::Monochrome: terminal.noColor = true; break;
        case TerminalColours::Sixteen: break;
        case TerminalColours::Palette256: terminal.term = "xterm-256color"; break;
        case TerminalColours::TrueColour:
            terminal.term = "xterm-256color";
            terminal.colorTerm = "truecolor";
            break;
    }
    Terminal::readTerminfo(terminal);
    return terminal;
}

FakeScreen::FakeScreen(TerminalColours colours) : description_(describe(colours)) {
    Terminal::setFake(&description_);
    Terminal::captureOutput(&bytes);
    VideoAdapter::powerOn();
    Reset::screen();
    Reset::settingsAndNames();
    Reset::samples();  // names the file service remembers from a test before
    Display::init();
    tick = 0;
    Clock::setTickSource(fakeTicks);
}

FakeScreen::~FakeScreen() {
    // Closed while output is still captured, before the tick source and the capture are taken
    // away.
    TerminalRenderer::close();
    Clock::setTickSource(nullptr);
    Terminal::captureOutput(nullptr);
    Terminal::setFake(nullptr);
    VideoAdapter::powerOn();
    Reset::screen();
}

std::uint8_t FakeScreen::code(int column, int row) {
    return memory()[offsetOf(column, row)];
}

std::uint8_t FakeScreen::attribute(int column, int row) {
    return memory()[offsetOf(column, row) + 1];
}

std::string FakeScreen::codes(int column, int row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>(memory()[offsetOf(column, row) + i * 2]);
    return text;
}

void FakeScreen::fill(std::uint8_t code, std::uint8_t attribute) {
    for (int offset = 0; offset < VideoAdapter::kMemoryBytes; offset += 2) {
        memory()[offset] = code;
        memory()[offset + 1] = attribute;
    }
}
