#include "platform/port_bus.h"

#include <array>

namespace {

// The device handlers of every port; null where no device answers.
std::array<PortBus::Reader, 65536> readers{};
std::array<PortBus::Writer, 65536> writers{};

}  // namespace

namespace PortBus {

void powerOn() {
    readers.fill(nullptr);
    writers.fill(nullptr);
}

void install(std::uint16_t port, Reader reader, Writer writer) {
    readers[port] = reader;
    writers[port] = writer;
}

void release(std::uint16_t port) { install(port, nullptr, nullptr); }

Reader readerAt(std::uint16_t port) { return readers[port]; }
Writer writerAt(std::uint16_t port) { return writers[port]; }

std::uint8_t read(std::uint16_t port) { return readers[port] != nullptr ? readers[port](port) : 0xFF; }

void write(std::uint16_t port, std::uint8_t value) {
    if (writers[port] != nullptr) writers[port](port, value);
}

}  // namespace PortBus
