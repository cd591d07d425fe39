/*
 * Models the processor: each port access and busy-wait pass advances machine time, and after every
 * advance, or when the flag is set again, pending 8259 lines are acknowledged one at a time and
 * run through the vector table. The flag is cleared around each handler, so the handler's own time
 * advances take no nested interrupt.
 */
#include "platform/cpu.h"

#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

// The interrupt-enable flag.
bool interruptFlag = true;

void takeInterrupts() {
    while (interruptFlag) {
        const int line = InterruptController::acknowledge();
        if (line < 0) return;
        const InterruptHandler handler = InterruptVectors::get(static_cast<std::uint8_t>(8 + line));
        interruptFlag = false;
        if (handler != nullptr) handler();  // a null vector is a bare return from interrupt
        interruptFlag = true;
    }
}

}  // namespace

namespace Cpu {

void powerOn() { interruptFlag = true; }

std::uint8_t in(std::uint16_t port) {
    const std::uint8_t value = PortBus::read(port);
    elapse(MachineTime::kPortAccessNs);
    return value;
}

void out(std::uint16_t port, std::uint8_t value) {
    PortBus::write(port, value);
    elapse(MachineTime::kPortAccessNs);
}

bool interruptsEnabled() { return interruptFlag; }

void disableInterrupts() { interruptFlag = false; }

void enableInterrupts() {
    interruptFlag = true;
    takeInterrupts();
}

void noOperation() { elapse(MachineTime::kBusyPassNs); }

void elapse(std::uint64_t ns) {
    MachineTime::advance(ns);
    takeInterrupts();
}

}  // namespace Cpu
