#include "platform/interrupt_vectors.h"

#include <array>

#include "platform/pc_machine.h"
#include "platform/port_bus.h"

namespace {

// The handler of every interrupt number.
std::array<InterruptHandler, 256> vectors{};

// What the BIOS leaves on the hardware lines: acknowledge and return. (Its tick count is
// the host's clock, so the timer handler has nothing else to do.)
void biosLineHandler() { PortBus::out(0x20, 0x20); }

}  // namespace

namespace InterruptVectors {

void powerOn() {
    vectors.fill(nullptr);
    for (std::uint8_t number = 0x08; number <= 0x0F; ++number) vectors[number] = biosLineHandler;
}

InterruptHandler get(std::uint8_t number) {
    PcMachine::ensurePoweredOn();
    return vectors[number];
}

void set(std::uint8_t number, InterruptHandler handler) {
    PcMachine::ensurePoweredOn();
    vectors[number] = handler;
}

}  // namespace InterruptVectors
