// Copying a RIFF WAVE file of 8-bit samples. Every byte other than the samples of its data
// chunk goes over as it is: the RIFF header, every chunk with its header and pad byte,
// chunks before and after the data, and whatever follows the RIFF chunk. The samples pass
// through the gate as those of a VOC sound block do, the block grid starting at the data
// chunk's first sample; interleaved channels are gated as the one stream they are stored as.
//
// The chunks are checked before anything is written, through a read-at-offset seam that
// a test or a fuzzer can point at bytes in memory:
//
//     WavLayout layout;
//     if (WavWalker::check(readAt, &file, length, layout) == WavCheck::Accepted)
//         ... samples at [layout.dataStart, layout.dataStart + layout.dataLength)
#pragma once

#include <cstdint>

// Where the samples of a WAV file are and how they are laid out, as its chunks say.
struct WavLayout {
    std::int64_t dataStart = 0;   // offset of the data chunk's first sample
    std::int64_t dataLength = 0;  // sample bytes in the file: fewer than declared when it ends first
    std::uint32_t rate = 0;       // frames per second
    std::uint16_t channels = 0;   // 8-bit samples per frame, interleaved
    // On Refused: why ("16-bit samples", "the data chunk is cut short"), and whether the
    // file is a valid WAV that a converter can make 8-bit PCM of.
    char refusal[64] = {};
    bool convertible = false;
};

enum class WavCheck : std::uint8_t {
    Accepted,
    Refused,     // not RIFF WAVE, not 8-bit PCM, or chunks that do not fit the file
    ReadFailed,  // the source could not be read
};

// Reads up to count bytes at offset; how many it read (fewer only at the end), -1 on failure.
using WavReadAt = std::int64_t (*)(void* source, std::int64_t offset, void* bytes, std::int64_t count);

namespace WavWalker {
// Walks the chunks of a source of length bytes; on Accepted, layout says where the samples are.
WavCheck check(WavReadAt readAt, void* source, std::int64_t length, WavLayout& layout);
// Copies inputPath to outputPath; a file check refuses is error 14 with nothing written,
// its detail the name, the reason and, for a valid file, the command that converts it.
void run();
}  // namespace WavWalker

// The sample rate in hertz of a WAV file's fmt chunk, 0 when check refuses the file.
std::int32_t probeWavRate(const char* path);
