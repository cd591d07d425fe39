// What the program needs of the processor itself: the IN and OUT instructions, the
// interrupt-enable flag, the no-operation of its busy-wait loops, and the taking of
// interrupts from the 8259 through the vector table.
#pragma once

#include <cstdint>

namespace Cpu {

void powerOn();  // interrupts enabled, as DOS starts a program
// IN and OUT of a byte: the device at the port on the bus answers (PortBus), the access
// costs one bus cycle of machine time, and what falls due in it runs, as after elapse.
std::uint8_t in(std::uint16_t port);
void out(std::uint16_t port, std::uint8_t value);
bool interruptsEnabled();
void disableInterrupts();
// Interrupts already pending are taken at once.
void enableInterrupts();
// One pass of a busy-wait loop: a call the compiler cannot remove, worth a fixed slice of
// machine time.
void noOperation();
// Machine time passes; events that fall due are run, then pending interrupts are taken
// while the flag allows. A handler runs with interrupts disabled, as after a real
// interrupt, and the flag comes back set when it returns.
void elapse(std::uint64_t ns);

}  // namespace Cpu
