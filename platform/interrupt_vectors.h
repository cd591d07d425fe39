// The real-mode interrupt vector table: 256 entries, each the handler that interrupt
// number runs. A null entry returns from the interrupt at once.
#pragma once

#include <cstdint>

using InterruptHandler = void (*)();

namespace InterruptVectors {

// Vectors 0x08 to 0x0F get the BIOS's handler, which only ends the interrupt at the
// 8259; the others are null.
void powerOn();
InterruptHandler get(std::uint8_t number);
void set(std::uint8_t number, InterruptHandler handler);

}  // namespace InterruptVectors
