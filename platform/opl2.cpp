#include "platform/opl2.h"

#include <array>

#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

// The FM pair's offset from the card's base port.
constexpr std::uint16_t kCardFmPort = 0x08;

// The registers the timers use, and the bits of the control register and the status byte.
constexpr std::uint8_t kTimer1Count = 0x02;
constexpr std::uint8_t kTimer2Count = 0x03;
constexpr std::uint8_t kTimerControl = 0x04;
constexpr std::uint8_t kControlResetFlags = 0x80;
constexpr std::uint8_t kControlMask1 = 0x40;
constexpr std::uint8_t kControlMask2 = 0x20;
constexpr std::uint8_t kControlStart1 = 0x01;
constexpr std::uint8_t kControlStart2 = 0x02;
constexpr std::uint8_t kStatusIdle = 0x06;  // the low bits as a real chip reads
constexpr std::uint8_t kStatusIrq = 0x80;
constexpr std::uint8_t kStatusTimer1 = 0x40;
constexpr std::uint8_t kStatusTimer2 = 0x20;

struct FmTimer {
    std::uint8_t count;      // its count register: the value it reloads from
    std::uint64_t stepNs;    // one count step
    bool running;            // its start bit of the control register
    bool masked;             // its mask bit of the control register: an overflow sets no flag
    bool expired;            // its status flag, until reset through the control register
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
    if ((value & kControlResetFlags) != 0) {  // IRQ reset: clears both flags; the other bits are ignored
        timers[0].expired = false;
        timers[1].expired = false;
        return;
    }
    const std::array<bool, 2> start{(value & kControlStart1) != 0, (value & kControlStart2) != 0};
    const std::array<bool, 2> mask{(value & kControlMask1) != 0, (value & kControlMask2) != 0};
    for (std::size_t i = 0; i < timers.size(); ++i) {
        FmTimer& timer = timers[i];
        timer.masked = mask[i];
        if (start[i] && !timer.running) schedule(timer);
        if (!start[i]) MachineTime::cancel(timer.event);
        timer.running = start[i];
    }
}

std::uint8_t readStatus(std::uint16_t) {
    std::uint8_t status = kStatusIdle;
    if (timers[0].expired) status |= kStatusTimer1;
    if (timers[1].expired) status |= kStatusTimer2;
    if (timers[0].expired || timers[1].expired) status |= kStatusIrq;
    return status;
}

void writeIndex(std::uint16_t, std::uint8_t value) { index = value; }

void writeData(std::uint16_t, std::uint8_t value) {
    registers[index] = value;
    if (index == kTimer1Count) timers[0].count = value;
    if (index == kTimer2Count) timers[1].count = value;
    if (index == kTimerControl) writeControl(value);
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
    installPair(static_cast<std::uint16_t>(cardBasePort + kCardFmPort));
    installPair(kAdLibPort);
}

}  // namespace Opl2
