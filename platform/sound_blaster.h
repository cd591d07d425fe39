// The Sound Blaster's digital sound processor (DSP), as the program's probe sees it: the
// reset port (base+0x06), the read-data port (base+0x0A), the command/write-status port
// (base+0x0C) and the data-available status port (base+0x0E), whose read also
// acknowledges the card's interrupt. It answers identification (0xE0 returns the
// complement of its data byte) and raises its interrupt line a few microseconds after
// command 0xF2. Writing base+0x0A does nothing, so it never echoes base+0x06.
#pragma once

#include <cstdint>

namespace SoundBlaster {

constexpr std::uint16_t kBasePort = 0x220;
constexpr int kInterruptLine = 5;
constexpr std::uint64_t kResetNs = 20000;      // from the end of a reset to the 0xAA byte
constexpr std::uint64_t kInterruptNs = 10000;  // from command 0xF2 to the interrupt
constexpr std::uint64_t kBusyNs = 2000;        // the write buffer stays busy after a byte

void powerOn(std::uint16_t basePort = kBasePort, int line = kInterruptLine);

}  // namespace SoundBlaster
