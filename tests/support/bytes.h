// Little-endian fields, as the sound file formats store them.
#pragma once

#include <cstdint>
#include <string>

namespace Bytes {

// value in size bytes, least significant first.
inline std::string little(std::uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The size-byte field at offset at.
inline std::uint32_t readLittle(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

}  // namespace Bytes
