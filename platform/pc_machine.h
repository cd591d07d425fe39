// The emulated PC as a whole: powers every chip on in order (machine time, port bus,
// processor, vector table, 8259, 8253, the Sound Blaster's DSP and FM chip). The program
// never has to: the first use of the bus, the vector table or the processor does it.
// Test fixtures call powerOn() to start from a clean machine.
#pragma once

namespace PcMachine {

void powerOn();
void ensurePoweredOn();

}  // namespace PcMachine
