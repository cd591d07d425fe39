#include "platform/interval_timer.h"

#include "platform/interrupt_controller.h"
#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

// Access mode of counter 0 from its last control word: 1 low byte, 2 high byte, 3 both.
std::uint8_t accessMode = 3;
// The count being written, and whether its low byte came already (access mode 3).
std::uint16_t newCount = 0;
bool lowByteWritten = false;
// The running period in input clocks; 0 while counter 0 waits for a count.
std::uint32_t periodClocks = 0;
// The period in nanoseconds as a whole part and a fraction of kInputHz, so that the
// periods add up exactly however long the timer runs.
std::uint64_t periodWholeNs = 0;
std::uint64_t periodRestNs = 0;
std::uint64_t restSum = 0;
// Machine time at which the current period began.
std::uint64_t periodStartNs = 0;
// The read-back toggle (low byte first) and the latched count.
bool readHighNext = false;
std::uint16_t readCount = 0;

void scheduleNextTick();

void tick() {
    InterruptController::raise(0);
    periodStartNs = MachineTime::now();
    scheduleNextTick();
}

void scheduleNextTick() {
    std::uint64_t due = periodStartNs + periodWholeNs;
    restSum += periodRestNs;
    if (restSum >= IntervalTimer::kInputHz) {
        restSum -= IntervalTimer::kInputHz;
        ++due;
    }
    MachineTime::schedule(MachineTime::Event::Timer0, due, tick);
}

void start(std::uint16_t count) {
    periodClocks = count == 0 ? 65536u : count;
    const std::uint64_t scaled = static_cast<std::uint64_t>(periodClocks) * 1000000000ull;
    periodWholeNs = scaled / IntervalTimer::kInputHz;
    periodRestNs = scaled % IntervalTimer::kInputHz;
    restSum = 0;
    periodStartNs = MachineTime::now();
    scheduleNextTick();
}

std::uint16_t currentCount() {
    if (periodClocks == 0) return newCount;
    const std::uint64_t elapsedClocks =
        (MachineTime::now() - periodStartNs) * IntervalTimer::kInputHz / 1000000000ull;
    const std::uint64_t left = elapsedClocks >= periodClocks ? 0 : periodClocks - elapsedClocks;
    return static_cast<std::uint16_t>(left);
}

void writeMode(std::uint16_t, std::uint8_t value) {
    // Counters 1 and 2 are not wired to anything here. Every operating mode raises line 0
    // once per period, which is all the PC uses of counter 0.
    if ((value >> 6) != 0) return;
    const std::uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // latch the count for reading
        readCount = currentCount();
        readHighNext = false;
        return;
    }
    accessMode = access;
    lowByteWritten = false;
    readHighNext = false;
    periodClocks = 0;  // a control word stops the counter until its count is written
    MachineTime::cancel(MachineTime::Event::Timer0);
}

void writeCounter(std::uint16_t, std::uint8_t value) {
    if (accessMode == 1) {
        start(value);
    } else if (accessMode == 2) {
        start(static_cast<std::uint16_t>(value << 8));
    } else if (!lowByteWritten) {
        newCount = value;
        lowByteWritten = true;
    } else {
        newCount = static_cast<std::uint16_t>(newCount | (value << 8));
        lowByteWritten = false;
        start(newCount);
    }
}

std::uint8_t readCounter(std::uint16_t) {
    if (!readHighNext) readCount = currentCount();
    const bool high = accessMode == 2 || (accessMode == 3 && readHighNext);
    if (accessMode == 3) readHighNext = !readHighNext;
    return static_cast<std::uint8_t>(high ? readCount >> 8 : readCount & 0xFF);
}

}  // namespace

namespace IntervalTimer {

void powerOn() {
    accessMode = 3;
    newCount = 0;
    lowByteWritten = false;
    readHighNext = false;
    PortBus::install(kCounter0Port, readCounter, writeCounter);
    PortBus::install(kModePort, nullptr, writeMode);
    start(0);
}

std::uint32_t period() { return periodClocks; }

}  // namespace IntervalTimer
