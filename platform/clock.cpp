#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
const auto startTime = std::chrono::steady_clock::now();
std::atomic<std::uint32_t (*)()> tickSource{nullptr};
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

void setTickSource(std::uint32_t (*source)()) { tickSource.store(source); }

}  // namespace Clock
