// The PC's I/O port bus: which device answers at each port. Each device installs handlers
// for the ports it decodes; a port that no device claims reads 0xFF, like an empty ISA
// bus, and ignores writes. The bus only decodes: the processor's IN and OUT (Cpu::in and
// Cpu::out) go through it and charge the machine time of the access.
#pragma once

#include <cstdint>

namespace PortBus {

using Reader = std::uint8_t (*)(std::uint16_t port);
using Writer = void (*)(std::uint16_t port, std::uint8_t value);

void powerOn();  // every port unclaimed
// Claims one port; a null reader or writer leaves that direction unclaimed.
void install(std::uint16_t port, Reader reader, Writer writer);
void release(std::uint16_t port);
// What is installed at a port, so that a device (or a test's recorder) can sit in front of it.
Reader readerAt(std::uint16_t port);
Writer writerAt(std::uint16_t port);

// The device's answer at a port, or what it takes there; no time passes.
std::uint8_t read(std::uint16_t port);
void write(std::uint16_t port, std::uint8_t value);

}  // namespace PortBus
