#include "platform/interrupt_vectors.h"

#include <array>

namespace {

// The handler of every interrupt number.
std::array<InterruptHandler, 256> vectors{};

}  // namespace

namespace InterruptVectors {

void powerOn() { vectors.fill(nullptr); }

InterruptHandler get(std::uint8_t number) { return vectors[number]; }

void set(std::uint8_t number, InterruptHandler handler) { vectors[number] = handler; }

}  // namespace InterruptVectors
