// The 8259 programmable interrupt controller (the master of a PC, lines 0 to 7): the
// mask register at port 0x21, commands and end-of-interrupt at port 0x20. A line raised
// while masked stays pending until it is unmasked; line 0 has the highest priority and a
// line in service holds back itself and every lower one until its end-of-interrupt.
#pragma once

#include <cstdint>

namespace InterruptController {

constexpr std::uint16_t kCommandPort = 0x20;
constexpr std::uint16_t kMaskPort = 0x21;
constexpr std::uint8_t kPowerOnMask = 0xB8;  // timer, keyboard, line 2 and floppy enabled

void powerOn();
// A device's request (an edge on the line).
void raise(int line);
// The line the processor is to serve next, moved from pending to in service; -1 if none.
int acknowledge();
std::uint8_t pending();
std::uint8_t inService();
std::uint8_t mask();

}  // namespace InterruptController
