/*
 * Pure parsers for sound-file headers. firstBlock checks a voice file's header and reads where its
 * blocks start, and the two rate functions turn time constants into sample rates. The format
 * functions accept only 8-bit or 16-bit PCM in one or two channels at a nonzero rate. formatOfWave
 * decodes an fmt chunk's little-endian fields and hands them to formatOfNewSound, so both file
 * kinds pass the same final checks.
 */
#include "platform/voice_blocks.h"

#include <cstring>

namespace VoiceBlocks {

std::optional<std::uint16_t> firstBlock(const std::uint8_t* header, std::size_t size) {
    static constexpr char kSignature[] = "Creative Voice File\x1A";
    if (size < kHeaderSize || std::memcmp(header, kSignature, 20) != 0) return std::nullopt;
    // The offset is a little-endian word at bytes 20 and 21: 0x1A then 0x00 gives 26, the first
    // byte after the header.
    const auto offset = static_cast<std::uint16_t>(header[20] | (header[21] << 8));
    if (offset < kHeaderSize) return std::nullopt;  // a block would overlap the header
    return offset;
}

// Constant 156 gives 1,000,000 / 100 = 10,000 Hz; 256 minus a byte is at least 1, so constant 255
// gives the highest rate.
std::uint32_t rateOfTimeConstant(std::uint8_t timeConstant) { return 1000000u / (256u - timeConstant); }

std::uint32_t rateOfExtended(std::uint16_t timeConstant, std::uint16_t channels) {
    // Constant 60536 with 2 channels gives 256,000,000 / (2 x 5000) = 25,600 Hz.
    return 256000000u / (static_cast<std::uint32_t>(channels) * (65536u - timeConstant));
}

std::optional<AudioOut::Format> formatOfNewSound(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels,
                                                 std::uint16_t codec) {
    constexpr std::uint16_t kPcm8 = 0x0000;
    constexpr std::uint16_t kPcm16 = 0x0004;
    // The codec must agree with the sample size, so codec 0 with 16 bits is refused.
    const bool pcm = (codec == kPcm8 && bits == 8) || (codec == kPcm16 && bits == 16);
    if (!pcm || (channels != 1 && channels != 2) || rate == 0) return std::nullopt;
    return AudioOut::Format{rate, channels, bits};
}

bool isWave(const std::uint8_t* header, std::size_t size) {
    return size >= kWaveHeaderSize && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

std::optional<AudioOut::Format> formatOfWave(const std::uint8_t* fields, std::uint32_t size) {
    constexpr std::uint16_t kPcm = 0x0001;
    constexpr std::uint16_t kExtensible = 0xFFFE;
    // Offsets of the fmt chunk's fields.
    constexpr int kTagAt = 0, kChannelsAt = 2, kRateAt = 4, kBlockAlignAt = 12, kBitsAt = 14, kSubFormatAt = 24;
    // The sub-format GUID of extensible PCM, 00000001-0000-0010-8000-00AA00389B71, as stored.
    static constexpr std::uint8_t kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    auto word = [fields](int at) { return static_cast<std::uint16_t>(fields[at] | fields[at + 1] << 8); };
    const std::uint16_t tag = word(kTagAt);
    // The extensible sub-format is compared only when all 40 field bytes are present; with fewer,
    // an extensible tag is not taken as PCM.
    const bool pcm = tag == kPcm || (tag == kExtensible && size >= kWaveFormatFields &&
                                     std::memcmp(fields + kSubFormatAt, kPcmGuid, sizeof kPcmGuid) == 0);
    if (!pcm || size < kWaveFormatMinimum) return std::nullopt;
    const std::uint32_t rate = word(kRateAt) | static_cast<std::uint32_t>(word(kRateAt + 2)) << 16;
    const std::uint16_t bits = word(kBitsAt);
    const std::uint16_t channels = word(kChannelsAt);
    if (bits != 8 && bits != 16) return std::nullopt;
    // Block align must equal one frame's bytes: 2 channels of 16 bits need 4.
    if (channels > 2 || word(kBlockAlignAt) != channels * bits / 8) return std::nullopt;
    // The same shapes a type 9 block may have: 8-bit unsigned or 16-bit signed samples.
    return formatOfNewSound(rate, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(channels),
                            bits == 8 ? 0x0000 : 0x0004);
}

}  // namespace VoiceBlocks
