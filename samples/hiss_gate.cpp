// The hiss gate. Each call cuts its buffer into blocks of Settings::size + 1 samples
// from offset 0; a block whose samples all lie inside the band min..max (inclusive) is
// scaled toward 128 by the kept percentage K: s' = 128 + ((s - 128) * K) / 100, the
// quotient truncated toward zero.
//
// The work is done in vectors of 16 bytes (SSE2, every x86-64), or 32 or 64 where the
// processor has AVX2 or AVX-512, chosen at run time (hiss_gate_kernel_lanes.h). Every
// path gives the formula's value for every sample and every K from 0 to 100.
#include "samples/hiss_gate.h"

#include <charconv>

#include "base/job.h"
#include "base/percent.h"
#include "base/settings.h"
#include "samples/hiss_gate_kernel.h"
#include "screen/colour_scheme.h"
#include "screen/display.h"
#include "screen/panel_layout.h"
#include "screen/status_screen.h"

std::int64_t changeCount = 0;

namespace {

// The widest vectors the gate may use, in bytes; tests lower it.
constexpr int kWidestVectors = 64;
int vectorLimit = kWidestVectors;

#if defined(__SSE2__)

// The widest vectors this processor has, in bytes.
int probeVectorBytes() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return 64;
    if (__builtin_cpu_supports("avx2")) return 32;
    return 16;
}

int vectorBytes() {
    static const int bytes = probeVectorBytes();
    return bytes;
}

#else

int vectorBytes() { return 1; }

#endif

char* appendText(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

}  // namespace

namespace HissGate {

void resetState() {
    changeCount = 0;
    vectorLimit = kWidestVectors;
}

// "Changes: %ld samples  [%d%%]", put together by hand: it is redrawn after every block,
// and a formatted print there costs more than the gate itself.
void showChanges() {
    char line[80];
    char* end = line + sizeof line - 1;
    char* at = appendText(line, "Changes: ");
    at = std::to_chars(at, end, changeCount).ptr;
    at = appendText(at, " samples  [");
    at = std::to_chars(at, end, percentOf(changeCount, inputLength)).ptr;
    at = appendText(at, "%]");
    *at = '\0';
    StatusScreen::putText(line, PanelLayout::kChangesColumn, PanelLayout::kChangesRow, ColourScheme::kLabel);
}

void process(std::uint8_t* samples, std::int32_t length) {
    // Validation keeps SIZE within 1..32000; clamping here only keeps a bad record from
    // looping forever or overflowing the offsets.
    const std::int64_t wanted = std::int64_t{settings.size} + 1;
    const std::int32_t blockLength =
        wanted < 1 ? 1 : wanted > length ? length : static_cast<std::int32_t>(wanted);
    const bool show = fullScreen();
    const unsigned hi = settings.max > 255 ? 255u : settings.max;

    if (settings.min > hi) {
        // No block can be hiss; the count is still shown after every one.
        if (show)
            for (std::int32_t start = 0; start < length; start += blockLength) showChanges();
        return;
    }

    const HissGateKernel::Job job{static_cast<std::uint8_t>(settings.min), static_cast<std::uint8_t>(hi - settings.min),
                                  settings.nr, blockLength, show};
    const int width = vectorBytes() < vectorLimit ? vectorBytes() : vectorLimit;
#if defined(__SSE2__)
    if (width >= 64) return HissGateKernel::gate<64>(samples, length, job);
    if (width >= 32) return HissGateKernel::gate<32>(samples, length, job);
    HissGateKernel::gate<16>(samples, length, job);
#else
    (void)width;
    HissGateKernel::gate<1>(samples, length, job);
#endif
}

void useVectorsUpTo(int bytes) { vectorLimit = bytes; }

}  // namespace HissGate
