// The Yamaha OPL2 FM synthesiser on the Sound Blaster, as far as a card probe uses it:
// the index/status port and the data port (base+0x08/0x09, and the AdLib-compatible
// 0x388/0x389), register 0x02 (timer 1 count, 80 us steps), 0x03 (timer 2 count, 320 us
// steps) and 0x04 (timer control), and the status byte: bit 7 IRQ, bit 6 timer 1
// expired, bit 5 timer 2 expired, the low bits reading 0x06 as on a real OPL2.
#pragma once

#include <cstdint>

namespace Opl2 {

constexpr std::uint16_t kAdLibPort = 0x388;

void powerOn(std::uint16_t cardBasePort = 0x220);

}  // namespace Opl2
