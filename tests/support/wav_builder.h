// RIFF WAVE files built chunk by chunk.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/bytes.h"

namespace Wav {

// A chunk declaring length bytes, then body (which may be shorter) and, after a whole body
// of odd length, the pad byte given.
inline std::string chunk(const char* tag, std::uint32_t length, const std::string& body, char pad = '\0') {
    std::string c = std::string(tag, 4) + Bytes::little(length, 4) + body;
    if (body.size() == length && length % 2 == 1) c += pad;
    return c;
}

inline std::string chunk(const char* tag, const std::string& body, char pad = '\0') {
    return chunk(tag, static_cast<std::uint32_t>(body.size()), body, pad);
}

// The fields of an fmt chunk: format tag, channels, rate, byte rate, block align, bits.
inline std::string formatFields(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                std::uint16_t blockAlign) {
    return Bytes::little(tag, 2) + Bytes::little(channels, 2) + Bytes::little(rate, 4) +
           Bytes::little(rate * blockAlign, 4) + Bytes::little(blockAlign, 2) + Bytes::little(bits, 2);
}

inline std::uint16_t blockAlignOf(std::uint16_t channels, std::uint16_t bits) {
    return static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
}

inline std::string fmt(std::uint16_t channels = 1, std::uint32_t rate = 8000, std::uint16_t bits = 8,
                       std::uint16_t tag = 1) {
    return chunk("fmt ", formatFields(tag, channels, rate, bits, blockAlignOf(channels, bits)));
}

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT as stored.
inline const std::string kPcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
inline const std::string kFloatGuid("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

// WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, sub-format.
inline std::string extensibleFmt(std::uint16_t channels, std::uint32_t rate, const std::string& subFormat = kPcmGuid,
                                 std::uint16_t bits = 8) {
    return chunk("fmt ", formatFields(0xFFFE, channels, rate, bits, blockAlignOf(channels, bits)) +
                             Bytes::little(22, 2) + Bytes::little(bits, 2) +
                             Bytes::little(channels == 2 ? 3 : 4, 4) + subFormat);
}

// "RIFF", the length (by default that of what follows), "WAVE", the chunks.
inline std::string riff(const std::string& chunks, std::int64_t length = -1) {
    const std::int64_t all = 4 + static_cast<std::int64_t>(chunks.size());
    const auto declared = static_cast<std::uint32_t>(length < 0 ? all : length);
    return "RIFF" + Bytes::little(declared, 4) + "WAVE" + chunks;
}

inline std::string file(const std::string& samples, std::uint16_t channels = 1, std::uint32_t rate = 8000) {
    return riff(fmt(channels, rate) + chunk("data", samples));
}

}  // namespace Wav
