#include "platform/voice_blocks.h"

#include <cstring>

namespace VoiceBlocks {

std::optional<std::uint16_t> firstBlock(const std::uint8_t* header, std::size_t size) {
    static constexpr char kSignature[] = "Creative Voice File\x1A";
    if (size < kHeaderSize || std::memcmp(header, kSignature, 20) != 0) return std::nullopt;
    const auto offset = static_cast<std::uint16_t>(header[20] | (header[21] << 8));
    if (offset < kHeaderSize) return std::nullopt;  // a block would overlap the header
    return offset;
}

std::uint32_t rateOfTimeConstant(std::uint8_t timeConstant) { return 1000000u / (256u - timeConstant); }

std::uint32_t rateOfExtended(std::uint16_t timeConstant, std::uint16_t channels) {
    return 256000000u / (static_cast<std::uint32_t>(channels) * (65536u - timeConstant));
}

std::optional<AudioOut::Format> formatOfNewSound(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels,
                                                 std::uint16_t codec) {
    constexpr std::uint16_t kPcm8 = 0x0000;
    constexpr std::uint16_t kPcm16 = 0x0004;
    const bool pcm = (codec == kPcm8 && bits == 8) || (codec == kPcm16 && bits == 16);
    if (!pcm || (channels != 1 && channels != 2) || rate == 0) return std::nullopt;
    return AudioOut::Format{rate, channels, bits};
}

}  // namespace VoiceBlocks
