// The real-mode interrupt vector table: 256 entries, each the handler that interrupt
// number runs. A null entry returns from the interrupt at once. The table is plain
// memory: what stands in it at power-on is the BIOS's doing (pc_machine.cpp).
#pragma once

#include <cstdint>

using InterruptHandler = void (*)();

namespace InterruptVectors {

void powerOn();  // every entry null
InterruptHandler get(std::uint8_t number);
void set(std::uint8_t number, InterruptHandler handler);

}  // namespace InterruptVectors
