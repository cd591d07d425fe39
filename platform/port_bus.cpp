#include "platform/port_bus.h"

#include <array>
#include <vector>

namespace {

// The device handlers of every port; null where no device answers.
std::array<PortBus::Reader, 65536> readers{};
std::array<PortBus::Writer, 65536> writers{};
// The ports claimed since power-on. Power-on clears only these: the tables are a megabyte,
// nearly all of it never touched, and a run that plays nothing should not pay for it.
std::vector<std::uint16_t> claimed;

}  // namespace

namespace PortBus {

void powerOn() {
    for (const std::uint16_t port : claimed) {
        readers[port] = nullptr;
        writers[port] = nullptr;
    }
    claimed.clear();
}

void install(std::uint16_t port, Reader reader, Writer writer) {
    if (readers[port] == nullptr && writers[port] == nullptr) claimed.push_back(port);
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
