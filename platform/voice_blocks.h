// The layout of a Creative Voice File as the voice driver reads it: the file header, and
// the sample formats the block types give. The driver also plays a RIFF WAVE file, whose
// fmt chunk gives the format of its data chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/audio_out.h"

namespace VoiceBlocks {

constexpr std::size_t kHeaderSize = 26;
constexpr std::uint16_t kEndlessRepeat = 0xFFFF;
// The fastest rate a time constant can give (type 1, constant 255); anything faster, from
// a type 8 or 9 block, is no sound a card could play.
constexpr std::uint32_t kHighestRate = 1000000;

enum Type : std::uint8_t {
    End = 0,
    Sound = 1,
    Continuation = 2,
    Silence = 3,
    Marker = 4,
    Text = 5,
    RepeatStart = 6,
    RepeatEnd = 7,
    Extended = 8,
    NewSound = 9,
};

// Where the first block begins, or nothing when the header is not a voice file's.
std::optional<std::uint16_t> firstBlock(const std::uint8_t* header, std::size_t size);
// Sample rate of a type 1 or 3 time constant: 1,000,000 / (256 - constant).
std::uint32_t rateOfTimeConstant(std::uint8_t timeConstant);
// Sample rate (per channel) of a type 8 time constant: 256,000,000 / (channels x (65536 - constant)).
std::uint32_t rateOfExtended(std::uint16_t timeConstant, std::uint16_t channels);
// The format of a type 9 block; nothing for packed or unknown codecs, or a shape the
// card cannot play.
std::optional<AudioOut::Format> formatOfNewSound(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels,
                                                 std::uint16_t codec);

// A RIFF WAVE file: "RIFF", a length, "WAVE", then chunks of an 8-byte header (tag,
// length) and a body padded to an even length.
constexpr std::size_t kWaveHeaderSize = 12;
constexpr std::size_t kWaveChunkHeaderSize = 8;
// The fmt chunk fields the driver reads: the common 16 bytes and the extensible tail.
constexpr std::uint32_t kWaveFormatMinimum = 16;
constexpr std::uint32_t kWaveFormatFields = 40;

bool isWave(const std::uint8_t* header, std::size_t size);
// The format of an fmt chunk (fields: its first min(size, 40) bytes); nothing unless it is
// PCM, plain or extensible, of a shape the card can play.
std::optional<AudioOut::Format> formatOfWave(const std::uint8_t* fields, std::uint32_t size);

}  // namespace VoiceBlocks
