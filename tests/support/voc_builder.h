// Creative Voice Files built byte by byte: a header, then blocks, each a string to join.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/bytes.h"

namespace Voc {

// The 26-byte file header, the first block at dataOffset.
inline std::string header(std::uint16_t dataOffset = 26) {
    return "Creative Voice File\x1a" + Bytes::little(dataOffset, 2) + "\x0a\x01\x29\x11";  // version 1.10, check word
}

// A block header declaring length bytes, followed by body (which may be shorter).
inline std::string block(std::uint8_t type, std::uint32_t length, const std::string& body) {
    return static_cast<char>(type) + Bytes::little(length, 3) + body;
}

inline std::string block(std::uint8_t type, const std::string& body) {
    return block(type, static_cast<std::uint32_t>(body.size()), body);
}

// Type 1: time constant, packing, samples.
inline std::string sound(const std::string& samples, std::uint8_t packing = 0, std::uint8_t timeConstant = 166) {
    return block(1, std::string{static_cast<char>(timeConstant), static_cast<char>(packing)} + samples);
}

// Type 2: more samples of the sound before.
inline std::string continuation(const std::string& samples) { return block(2, samples); }

// Type 3: count samples of silence.
inline std::string silence(std::uint32_t count, std::uint8_t timeConstant) {
    return block(3, Bytes::little(count - 1, 2) + static_cast<char>(timeConstant));
}

// Type 4: a marker for the status word.
inline std::string marker(std::uint16_t value) { return block(4, Bytes::little(value, 2)); }

// Type 5: text, with its terminating zero.
inline std::string text(const std::string& words) { return block(5, words + '\0'); }

// Types 6 and 7: the blocks between play count + 1 times (0xFFFF: without end).
inline std::string repeat(std::uint16_t count) { return block(6, Bytes::little(count, 2)); }
inline std::string endRepeat() { return block(7, ""); }

// Type 8: the format of the next sound block.
inline std::string extended(std::uint16_t timeConstant, std::uint8_t packing, std::uint8_t mode) {
    return block(8, Bytes::little(timeConstant, 2) + static_cast<char>(packing) + static_cast<char>(mode));
}

// Type 9: rate, bits, channels, codec, four reserved bytes, samples.
inline std::string newSound(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels, std::uint16_t codec,
                            const std::string& samples) {
    return block(9, Bytes::little(rate, 4) + static_cast<char>(bits) + static_cast<char>(channels) +
                        Bytes::little(codec, 2) + std::string(4, '\0') + samples);
}

inline const std::string terminator(1, '\0');

}  // namespace Voc
