// The panel's own costs: one change line written into video memory (what the hiss gate
// does after every block), one progress bar, and one repaint of a whole changed panel
// by the terminal renderer. Prints nanoseconds per operation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/terminal_frame.h"
#include "platform/video_adapter.h"
#include "screen/display.h"
#include "screen/status_screen.h"

namespace {

TerminalDescription terminal{true, "xterm-256color", nullptr, false, 80, 25};

void powerOn() {
    Terminal::readTerminfo(terminal);
    Terminal::setFake(&terminal);
    VideoAdapter::powerOn();
    Display::init();
}

void putChangeLine(benchmark::State& state) {
    powerOn();
    const char* line = "Changes: 123456789 samples  [47%]";
    for (auto _ : state) {
        StatusScreen::putText(line, 42, 4, 0x87);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(putChangeLine);

void drawBar(benchmark::State& state) {
    powerOn();
    int percent = 0;
    for (auto _ : state) {
        StatusScreen::drawBar(percent);
        percent = percent == 100 ? 0 : percent + 1;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(drawBar);

// Capture and encode: every cell of rows 1 to 7 differs from the last frame.
void repaintPanel(benchmark::State& state) {
    powerOn();
    std::vector<TerminalFrame::Look> before(VideoAdapter::kCells), after(VideoAdapter::kCells);
    std::string row(80, 'x');
    for (int r = 1; r <= 7; ++r) StatusScreen::putText(row.c_str(), 1, r, 0x87);
    TerminalFrame::capture(before.data());
    for (int r = 1; r <= 7; ++r) StatusScreen::putText(row.c_str(), 1, r, 0x70);
    std::string bytes;
    for (auto _ : state) {
        TerminalFrame::capture(after.data());
        bytes.clear();
        TerminalFrame::frame(before.data(), after.data(), TerminalColours::TrueColour, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(repaintPanel);

}  // namespace

BENCHMARK_MAIN();
