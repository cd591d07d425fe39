/*
 * Keeps the emulated clock and one pending event per source. schedule replaces a slot's event,
 * cancel only clears its active flag, and advance runs the due events in order, earliest first.
 */
#include "platform/machine_time.h"

#include <array>
#include <cstddef>

namespace {

struct Slot {
    bool active;
    std::uint64_t dueNs;
    MachineTime::Action action;
};

// Nanoseconds of machine time since power-on.
std::uint64_t nowNs = 0;
// The pending event of each source.
std::array<Slot, static_cast<std::size_t>(MachineTime::Event::Count)> slots{};

Slot& slotOf(MachineTime::Event event) { return slots[static_cast<std::size_t>(event)]; }

}  // namespace

namespace MachineTime {

void powerOn() {
    nowNs = 0;
    slots.fill(Slot{false, 0, nullptr});
}

std::uint64_t now() { return nowNs; }

void schedule(Event event, std::uint64_t dueNs, Action action) { slotOf(event) = Slot{true, dueNs, action}; }

void cancel(Event event) { slotOf(event).active = false; }

bool isScheduled(Event event) { return slotOf(event).active; }

void advance(std::uint64_t ns) {
    const std::uint64_t target = nowNs + ns;
    for (;;) {
        Slot* next = nullptr;
        for (Slot& slot : slots) {
            // On equal due times the strict < keeps the earlier slot, so ties run in Event order.
            if (slot.active && slot.dueNs <= target && (next == nullptr || slot.dueNs < next->dueNs)) next = &slot;
        }
        if (next == nullptr) break;
        if (next->dueNs > nowNs) nowNs = next->dueNs;
        // Cleared before the action runs, so the action may schedule its own slot again. With
        // Timer0 rescheduling every 2000 ns, advance(5000) from 0 fires it at 2000 and 4000.
        next->active = false;
        next->action();  // may schedule again, itself or another slot
    }
    nowNs = target;
}

}  // namespace MachineTime
