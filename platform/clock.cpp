#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/keyboard.h"
#include "platform/wake.h"

namespace {
const auto startTime = std::chrono::steady_clock::now();
std::atomic<std::uint32_t (*)()> tickSource{nullptr};
// Signalled by wake(); a counter, so a wake given between two waits ends the next one.
const int wakeDescriptor = Wake::create();
}  // namespace

namespace Clock {

std::uint32_t ticks() {
    if (auto source = tickSource.load()) return source();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime;
    return static_cast<std::uint32_t>(elapsed.count() * kTicksPerSecond);
}

void waitUntil(std::uint32_t tick) {
    if (tickSource.load() != nullptr) return;
    if (static_cast<std::int32_t>(tick - ticks()) <= 0) return;
    // The moment the count reaches tick, to the millisecond above it.
    const std::chrono::duration<double> due = std::chrono::duration<double>(tick / kTicksPerSecond) -
                                              (std::chrono::steady_clock::now() - startTime);
    const double ms = std::ceil(due.count() * 1000.0);
    if (ms <= 0) return;
    Keyboard::waitForKeyOr(wakeDescriptor, ms > 3600e3 ? 3600 * 1000 : static_cast<int>(ms));
    Wake::take(wakeDescriptor);  // not signalled when the time came, or a key
}

void wake() { Wake::signal(wakeDescriptor); }

void setTickSource(std::uint32_t (*source)()) { tickSource.store(source); }

}  // namespace Clock
