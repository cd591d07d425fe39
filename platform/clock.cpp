#include "platform/clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/keyboard.h"

namespace {
const auto startTime = std::chrono::steady_clock::now();
std::atomic<std::uint32_t (*)()> tickSource{nullptr};
// Signalled by wake(); a counter, so a wake given between two waits ends the next one.
const int wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}  // namespace

namespace Clock {

std::uint32_t ticks() {
    if (auto source = tickSource.load()) return source();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime;
    return static_cast<std::uint32_t>(elapsed.count() * kTicksPerSecond);
}

void idle() {
    // A test that drives the clock has no real time to wait for.
    if (tickSource.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    std::uint64_t count = 0;
    if (read(wakeDescriptor, &count, sizeof count) < 0) {
        // Not signalled: the time came, or a key.
    }
}

void wake() {
    const std::uint64_t one = 1;
    if (write(wakeDescriptor, &one, sizeof one) < 0) {
        // Only a counter at its limit refuses, and that is signalled already.
    }
}

void setTickSource(std::uint32_t (*source)()) { tickSource.store(source); }

}  // namespace Clock
