#include "platform/sound_blaster.h"

#include <array>
#include <cstddef>

#include "platform/interrupt_controller.h"
#include "platform/machine_time.h"
#include "platform/port_bus.h"

namespace {

// The DSP's ports, as offsets from the base port.
constexpr std::uint16_t kResetPort = 0x06;
constexpr std::uint16_t kReadDataPort = 0x0A;
constexpr std::uint16_t kWritePort = 0x0C;        // commands and data in, write-buffer status out
constexpr std::uint16_t kReadStatusPort = 0x0E;   // data-available status; the read acknowledges
// Status bytes: bit 7 set for busy (write port) or a byte waiting (read-status port).
constexpr std::uint8_t kStatusSet = 0xFF;
constexpr std::uint8_t kStatusClear = 0x7F;

// The commands the DSP knows.
constexpr std::uint8_t kDirectSample = 0x10;
constexpr std::uint8_t kDmaOutput = 0x14;
constexpr std::uint8_t kTimeConstant = 0x40;
constexpr std::uint8_t kBlockSize = 0x48;
constexpr std::uint8_t kSilence = 0x80;
constexpr std::uint8_t kIdentify = 0xE0;       // answers the complement of its argument
constexpr std::uint8_t kVersion = 0xE1;
constexpr std::uint8_t kWriteTest = 0xE4;
constexpr std::uint8_t kReadTest = 0xE8;
constexpr std::uint8_t kRaiseInterrupt = 0xF2;
constexpr std::uint8_t kReady = 0xAA;          // the first byte after a reset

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

void resetDone() { queue(kReady); }

void interrupt() {
    if (requesting) return;  // the line is still up: no new edge
    requesting = true;
    InterruptController::raise(interruptLine);
}

// Argument bytes of the commands the DSP knows; any other byte is a command on its own.
int argumentCount(std::uint8_t commandByte) {
    switch (commandByte) {
        case kDirectSample: case kTimeConstant: case kIdentify: case kWriteTest: return 1;
        case kDmaOutput: case kBlockSize: case kSilence: return 2;
        default: return 0;
    }
}

// The test register that kWriteTest sets and kReadTest reads.
std::uint8_t testRegister = 0;

void runCommand(std::uint8_t commandByte, std::uint8_t argument) {
    switch (commandByte) {
        case kIdentify: queue(static_cast<std::uint8_t>(~argument)); break;
        case kVersion: queue(2); queue(1); break;  // version 2.01
        case kWriteTest: testRegister = argument; break;
        case kReadTest: queue(testRegister); break;
        case kRaiseInterrupt:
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
    return busy ? kStatusSet : kStatusClear;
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
    return outputCount > 0 ? kStatusSet : kStatusClear;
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
    PortBus::install(static_cast<std::uint16_t>(basePort + kResetPort), nullptr, writeReset);
    PortBus::install(static_cast<std::uint16_t>(basePort + kReadDataPort), readData, nullptr);
    PortBus::install(static_cast<std::uint16_t>(basePort + kWritePort), readWriteStatus, writeCommand);
    PortBus::install(static_cast<std::uint16_t>(basePort + kReadStatusPort), readDataStatus, nullptr);
}

}  // namespace SoundBlaster
