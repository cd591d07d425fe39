#include "platform/cpu.h"

#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/machine_time.h"
#include "platform/pc_machine.h"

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

bool interruptsEnabled() {
    PcMachine::ensurePoweredOn();
    return interruptFlag;
}

void disableInterrupts() {
    PcMachine::ensurePoweredOn();
    interruptFlag = false;
}

void enableInterrupts() {
    PcMachine::ensurePoweredOn();
    interruptFlag = true;
    takeInterrupts();
}

void noOperation() {
    PcMachine::ensurePoweredOn();
    elapse(MachineTime::kBusyPassNs);
}

void elapse(std::uint64_t ns) {
    MachineTime::advance(ns);
    takeInterrupts();
}

}  // namespace Cpu
