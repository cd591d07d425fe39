#include "platform/opl2.h"

#include <array>

#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

struct FmTimer {
    std::uint8_t count;      // register 0x02 or 0x03: the value it reloads from
    std::uint64_t stepNs;    // one count step
    bool running;            // start bit of register 0x04
    bool masked;             // mask bit of register 0x04: an overflow sets no flag
    bool expired;            // its status flag, until reset through register 0x04 bit 7
    MachineTime::Event event;
    MachineTime::Action action;
};

void overflow1();
void overflow2();

// The register the next data write goes to.
std::uint8_t index = 0;
// Timer 1 (80 us steps) and timer 2 (320 us steps).
std::array<FmTimer, 2> timers{};
// Every other register, kept so that writes read as harmless stores.
std::array<std::uint8_t, 256> registers{};

void schedule(FmTimer& timer) {
    const std::uint64_t steps = 256u - timer.count;
    MachineTime::schedule(timer.event, MachineTime::now() + steps * timer.stepNs, timer.action);
}

// On overflow the counter reloads and goes on counting; the flag shows only if unmasked.
void overflow(FmTimer& timer) {
    if (!timer.masked) timer.expired = true;
    schedule(timer);
}
void overflow1() { overflow(timers[0]); }
void overflow2() { overflow(timers[1]); }

void writeControl(std::uint8_t value) {
    if ((value & 0x80) != 0) {  // IRQ reset: clears both flags; the other bits are ignored
        timers[0].expired = false;
        timers[1].expired = false;
        return;
    }
    const std::array<bool, 2> start{(value & 0x01) != 0, (value & 0x02) != 0};
    const std::array<bool, 2> mask{(value & 0x40) != 0, (value & 0x20) != 0};
    for (std::size_t i = 0; i < timers.size(); ++i) {
        FmTimer& timer = timers[i];
        timer.masked = mask[i];
        if (start[i] && !timer.running) schedule(timer);
        if (!start[i]) MachineTime::cancel(timer.event);
        timer.running = start[i];
    }
}

std::uint8_t readStatus(std::uint16_t) {
    std::uint8_t status = 0x06;
    if (timers[0].expired) status |= 0x40;
    if (timers[1].expired) status |= 0x20;
    if (timers[0].expired || timers[1].expired) status |= 0x80;
    return status;
}

void writeIndex(std::uint16_t, std::uint8_t value) { index = value; }

void writeData(std::uint16_t, std::uint8_t value) {
    registers[index] = value;
    if (index == 0x02) timers[0].count = value;
    if (index == 0x03) timers[1].count = value;
    if (index == 0x04) writeControl(value);
}

void installPair(std::uint16_t port) {
    PortBus::install(port, readStatus, writeIndex);
    PortBus::install(static_cast<std::uint16_t>(port + 1), nullptr, writeData);
}

}  // namespace

namespace Opl2 {

void powerOn(std::uint16_t cardBasePort) {
    index = 0;
    registers.fill(0);
    timers[0] = FmTimer{0, 80000, false, false, false, MachineTime::Event::FmTimer1, overflow1};
    timers[1] = FmTimer{0, 320000, false, false, false, MachineTime::Event::FmTimer2, overflow2};
    installPair(static_cast<std::uint16_t>(cardBasePort + 0x08));
    installPair(kAdLibPort);
}

}  // namespace Opl2
