#include "platform/interrupt_controller.h"

#include "platform/port_bus.h"

namespace {

// Interrupt request register: lines raised and not yet acknowledged.
std::uint8_t requests = 0;
// In-service register: lines acknowledged and not yet ended.
std::uint8_t serving = 0;
// Interrupt mask register: a set bit disables the line.
std::uint8_t maskBits = InterruptController::kPowerOnMask;
// What a read of the command port returns: the in-service register after OCW3 0x0B,
// the request register otherwise.
bool readInService = false;

int highestLine(std::uint8_t bits) {
    for (int line = 0; line < 8; ++line) {
        if ((bits & (1u << line)) != 0) return line;
    }
    return -1;
}

std::uint8_t readCommand(std::uint16_t) { return readInService ? serving : requests; }

void writeCommand(std::uint16_t, std::uint8_t value) {
    if ((value & 0x18) == 0x08) {  // OCW3: choose the register that reads back
        if ((value & 0x02) != 0) readInService = (value & 0x01) != 0;
        return;
    }
    if ((value & 0x18) != 0x00) return;  // ICW1 starts the initialisation, which the BIOS has done
    const int command = value >> 5;      // OCW2
    if (command == 1) {                  // non-specific end of interrupt
        const int line = highestLine(serving);
        if (line >= 0) serving = static_cast<std::uint8_t>(serving & ~(1u << line));
    } else if (command == 3) {           // specific end of interrupt
        serving = static_cast<std::uint8_t>(serving & ~(1u << (value & 7)));
    }
}

std::uint8_t readMask(std::uint16_t) { return maskBits; }
void writeMask(std::uint16_t, std::uint8_t value) { maskBits = value; }

}  // namespace

namespace InterruptController {

void powerOn() {
    requests = 0;
    serving = 0;
    maskBits = kPowerOnMask;
    readInService = false;
    PortBus::install(kCommandPort, readCommand, writeCommand);
    PortBus::install(kMaskPort, readMask, writeMask);
}

void raise(int line) { requests = static_cast<std::uint8_t>(requests | (1u << line)); }

int acknowledge() {
    const int line = highestLine(static_cast<std::uint8_t>(requests & ~maskBits));
    if (line < 0) return -1;
    const int busy = highestLine(serving);
    if (busy >= 0 && busy <= line) return -1;
    requests = static_cast<std::uint8_t>(requests & ~(1u << line));
    serving = static_cast<std::uint8_t>(serving | (1u << line));
    return line;
}

std::uint8_t pending() { return requests; }
std::uint8_t inService() { return serving; }
std::uint8_t mask() { return maskBits; }

}  // namespace InterruptController
