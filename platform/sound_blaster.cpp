#include "platform/sound_blaster.h"

#include <array>
#include <cstddef>

#include "platform/interrupt_controller.h"
#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

// Where the card sits.
std::uint16_t basePort = SoundBlaster::kBasePort;
int interruptLine = SoundBlaster::kInterruptLine;
// True while the reset port holds bit 0 set: the DSP ignores commands.
bool inReset = false;
// Bytes the DSP has for the program, oldest first, and the last one handed out (which a
// read with nothing waiting returns again).
std::array<std::uint8_t, 16> output{};
std::size_t outputCount = 0;
std::uint8_t lastRead = 0xFF;
// The command whose argument bytes are still to come, and how many.
std::uint8_t command = 0;
int argumentsLeft = 0;
// Machine time until which the write buffer reads busy.
std::uint64_t busyUntilNs = 0;
// The card's interrupt request, from raising until the acknowledging status read.
bool requesting = false;

void queue(std::uint8_t value) {
    if (outputCount < output.size()) output[outputCount++] = value;
}

void resetDone() { queue(0xAA); }

void interrupt() {
    if (requesting) return;  // the line is still up: no new edge
    requesting = true;
    InterruptController::raise(interruptLine);
}

// Argument bytes of the commands the DSP knows; any other byte is a command on its own.
int argumentCount(std::uint8_t commandByte) {
    switch (commandByte) {
        case 0x10: case 0x40: case 0xE0: case 0xE4: return 1;  // direct sample, time constant, identify, test register
        case 0x14: case 0x48: case 0x80: return 2;             // DMA output, block size, silence
        default: return 0;
    }
}

// Test register of commands 0xE4 (write) and 0xE8 (read).
std::uint8_t testRegister = 0;

void runCommand(std::uint8_t commandByte, std::uint8_t argument) {
    switch (commandByte) {
        case 0xE0: queue(static_cast<std::uint8_t>(~argument)); break;
        case 0xE1: queue(2); queue(1); break;  // version 2.01
        case 0xE4: testRegister = argument; break;
        case 0xE8: queue(testRegister); break;
        case 0xF2:
            MachineTime::schedule(MachineTime::Event::DspInterrupt, MachineTime::now() + SoundBlaster::kInterruptNs,
                                  interrupt);
            break;
        default: break;  // speaker, DMA and the rest have no effect on the probe
    }
}

void writeReset(std::uint16_t, std::uint8_t value) {
    if ((value & 1) != 0) {
        inReset = true;
        outputCount = 0;
        argumentsLeft = 0;
        MachineTime::cancel(MachineTime::Event::DspReset);
        MachineTime::cancel(MachineTime::Event::DspInterrupt);
    } else if (inReset) {
        inReset = false;
        MachineTime::schedule(MachineTime::Event::DspReset, MachineTime::now() + SoundBlaster::kResetNs, resetDone);
    }
}

std::uint8_t readData(std::uint16_t) {
    if (outputCount > 0) {
        lastRead = output[0];
        for (std::size_t i = 1; i < outputCount; ++i) output[i - 1] = output[i];
        --outputCount;
    }
    return lastRead;
}

std::uint8_t readWriteStatus(std::uint16_t) {
    const bool busy = inReset || MachineTime::now() < busyUntilNs;
    return busy ? 0xFF : 0x7F;
}

void writeCommand(std::uint16_t, std::uint8_t value) {
    if (inReset) return;
    busyUntilNs = MachineTime::now() + SoundBlaster::kBusyNs;
    if (argumentsLeft > 0) {
        --argumentsLeft;
        if (argumentsLeft == 0) runCommand(command, value);
        return;
    }
    command = value;
    argumentsLeft = argumentCount(value);
    if (argumentsLeft == 0) runCommand(value, 0);
}

std::uint8_t readDataStatus(std::uint16_t) {
    requesting = false;  // acknowledges the interrupt
    return outputCount > 0 ? 0xFF : 0x7F;
}

}  // namespace

namespace SoundBlaster {

void powerOn(std::uint16_t port, int line) {
    basePort = port;
    interruptLine = line;
    inReset = false;
    outputCount = 0;
    lastRead = 0xFF;
    command = 0;
    argumentsLeft = 0;
    busyUntilNs = 0;
    requesting = false;
    testRegister = 0;
    PortBus::install(static_cast<std::uint16_t>(basePort + 0x06), nullptr, writeReset);
    PortBus::install(static_cast<std::uint16_t>(basePort + 0x0A), readData, nullptr);
    PortBus::install(static_cast<std::uint16_t>(basePort + 0x0C), readWriteStatus, writeCommand);
    PortBus::install(static_cast<std::uint16_t>(basePort + 0x0E), readDataStatus, nullptr);
}

}  // namespace SoundBlaster
