// Counter 0 of the 8253 programmable interval timer, clocked at 1,193,182 Hz: mode and
// access are set at port 0x43, the count is loaded (and read back) at port 0x40, and
// every period it raises interrupt line 0. At power-on it runs with the BIOS's count of
// 65536 (18.2 periods a second).
#pragma once

#include <cstdint>

namespace IntervalTimer {

constexpr std::uint32_t kInputHz = 1193182;
constexpr std::uint16_t kCounter0Port = 0x40;
constexpr std::uint16_t kModePort = 0x43;

void powerOn();
// Input clocks per period of counter 0 (1 to 65536); 0 while it waits for its count.
std::uint32_t period();

}  // namespace IntervalTimer
