#include "platform/interrupt_vectors.h"

#include <array>

#include "platform/pc_machine.h"
#include "platform/port_bus.h"

namespace {

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kEndOfInterrupt = 0x20;  // OCW2, non-specific
constexpr std::uint8_t kFirstLineVector = 0x08;  // lines 0-7 of the master 8259
constexpr std::uint8_t kLastLineVector = 0x0F;

// The handler of every interrupt number.
std::array<InterruptHandler, 256> vectors{};

// What the BIOS leaves on the hardware lines: acknowledge and return. (Its tick count is
// the host's clock, so the timer handler has nothing else to do.)
void biosLineHandler() { PortBus::out(kPicCommand, kEndOfInterrupt); }

}  // namespace

namespace InterruptVectors {

void powerOn() {
    vectors.fill(nullptr);
    for (std::uint8_t number = kFirstLineVector; number <= kLastLineVector; ++number) vectors[number] = biosLineHandler;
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
