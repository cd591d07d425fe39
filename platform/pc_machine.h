// The emulated PC as a whole: powers every chip on in order (machine time, port bus,
// processor, vector table, 8259, 8253, the Sound Blaster's DSP and FM chip), then does
// what the BIOS does before DOS runs a program: its handlers on the hardware lines. The
// program's start powers it on once, as a PC is on before the program runs; test
// fixtures do the same to start from a clean machine. Nothing below calls back up here.
#pragma once

namespace PcMachine {

void powerOn();

}  // namespace PcMachine
