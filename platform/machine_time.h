// Machine time of the emulated PC: it advances only by the fixed cost of each port
// access and busy-wait pass, and the chips' timed events (timer periods, the card's
// interrupt, the FM timers) fall due against it. This keeps every hardware wait of the
// program deterministic, whatever else the host is doing.
#pragma once

#include <cstdint>

namespace MachineTime {

constexpr std::uint64_t kPortAccessNs = 1000;  // one ISA bus cycle
constexpr std::uint64_t kBusyPassNs = 1000;    // one pass of a countdown loop

// One slot per event source; scheduling a slot again replaces its event.
enum class Event : std::uint8_t { Timer0, DspReset, DspInterrupt, FmTimer1, FmTimer2, OtherDevice, Count };

using Action = void (*)();

void powerOn();  // time 0, nothing scheduled
std::uint64_t now();
void schedule(Event event, std::uint64_t dueNs, Action action);
void cancel(Event event);
bool isScheduled(Event event);
// Moves time forward, running each event that falls due in time order; while an event
// runs, now() is its due time.
void advance(std::uint64_t ns);

}  // namespace MachineTime
