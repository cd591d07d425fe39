#include "platform/pc_machine.h"

#include <cstdint>

#include "platform/cpu.h"
#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/interval_timer.h"
#include "platform/machine_time.h"
#include "platform/opl2.h"
#include "platform/port_bus.h"
#include "platform/sound_blaster.h"

namespace {

constexpr std::uint8_t kEndOfInterrupt = 0x20;   // OCW2, non-specific
constexpr std::uint8_t kFirstLineVector = 0x08;  // lines 0-7 of the master 8259
constexpr std::uint8_t kLastLineVector = 0x0F;

// What the BIOS leaves on the hardware lines: acknowledge and return. (Its tick count is
// the host's clock, so the timer handler has nothing else to do.)
void biosLineHandler() { Cpu::out(InterruptController::kCommandPort, kEndOfInterrupt); }

void installBiosLineHandlers() {
    for (std::uint8_t number = kFirstLineVector; number <= kLastLineVector; ++number) {
        InterruptVectors::set(number, biosLineHandler);
    }
}

}  // namespace

namespace PcMachine {

void powerOn() {
    MachineTime::powerOn();
    PortBus::powerOn();  // before the chips, which install their ports on it
    Cpu::powerOn();
    InterruptVectors::powerOn();
    installBiosLineHandlers();
    InterruptController::powerOn();
    IntervalTimer::powerOn();
    SoundBlaster::powerOn();
    Opl2::powerOn();
}

}  // namespace PcMachine
