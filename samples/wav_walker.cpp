#include "samples/wav_walker.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error_exit.h"
#include "base/job.h"
#include "platform/files.h"
#include "samples/progress.h"
#include "samples/sample_files.h"
#include "samples/walk.h"

namespace {

constexpr std::int64_t kRiffHeaderSize = 12;   // "RIFF", length of what follows, "WAVE"
constexpr std::int64_t kRiffLengthCovers = 8;  // the RIFF length counts from after its own field
constexpr std::int64_t kChunkHeaderSize = 8;   // tag, length of the body (without pad byte)

// The fmt chunk: what every format has, and the tail of WAVE_FORMAT_EXTENSIBLE.
constexpr std::int64_t kPlainFormatSize = 16;
constexpr std::int64_t kExtensibleFormatSize = 40;
constexpr int kFormatTagAt = 0;
constexpr int kChannelsAt = 2;
constexpr int kRateAt = 4;
constexpr int kBlockAlignAt = 12;
constexpr int kBitsAt = 14;
constexpr int kExtensionSizeAt = 16;
constexpr int kSubFormatAt = 24;
constexpr std::uint16_t kExtensionSize = 22;  // valid bits, channel mask, sub-format GUID

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, as the file stores it
// (its first three fields little-endian).
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t littleU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t littleU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool tagIs(const std::uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

// The source the chunks are read from.
struct Walk {
    WavReadAt readAt;
    void* source;
};

enum class Read { Whole, Short, Failed };

Read readExactly(const Walk& walk, std::int64_t offset, void* bytes, std::int64_t count) {
    const std::int64_t got = walk.readAt(walk.source, offset, bytes, count);
    if (got < 0) return Read::Failed;
    return got == count ? Read::Whole : Read::Short;
}

// A refusal with its reason; convertible when the file is sound a converter reads.
WavCheck refuse(WavLayout& layout, const char* reason, bool convertible = false) {
    std::snprintf(layout.refusal, sizeof layout.refusal, "%s", reason);
    layout.convertible = convertible;
    return WavCheck::Refused;
}

WavCheck verdict(Read read, WavLayout& layout, const char* what) {
    if (read == Read::Failed) return WavCheck::ReadFailed;
    char reason[sizeof layout.refusal];
    std::snprintf(reason, sizeof reason, "the %s is cut short", what);
    return refuse(layout, reason);
}

// A chunk's tag as text, its unprintable bytes shown as '?'.
void tagText(const std::uint8_t* bytes, char (&text)[5]) {
    for (int i = 0; i < 4; ++i) text[i] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    text[4] = '\0';
}

// Whether an fmt chunk body of size bytes describes 8-bit PCM; fills rate and channels,
// or the reason it is refused.
bool acceptFormat(const std::uint8_t* format, std::int64_t size, WavLayout& layout) {
    const std::uint16_t tag = littleU16(format + kFormatTagAt);
    const unsigned bits = littleU16(format + kBitsAt);
    char reason[sizeof layout.refusal];
    if (tag == kFormatExtensible) {
        if (size < kExtensibleFormatSize || littleU16(format + kExtensionSizeAt) < kExtensionSize) {
            refuse(layout, "the fmt chunk is cut short");
            return false;
        }
        if (std::memcmp(format + kSubFormatAt + 2, kPcmSubFormat + 2, sizeof kPcmSubFormat - 2) != 0) {
            refuse(layout, "an unknown sub-format");
            return false;
        }
        // The GUID's first two bytes are the format tag the sub-format stands for.
        const std::uint16_t subTag = littleU16(format + kSubFormatAt);
        if (subTag == kFormatFloat) {
            std::snprintf(reason, sizeof reason, "%u-bit float samples", bits);
            refuse(layout, reason, true);
            return false;
        }
        if (subTag != kFormatPcm) {
            std::snprintf(reason, sizeof reason, "compressed: format tag %u", subTag);
            refuse(layout, reason, true);
            return false;
        }
    } else if (tag == kFormatFloat) {
        std::snprintf(reason, sizeof reason, "%u-bit float samples", bits);
        refuse(layout, reason, true);
        return false;
    } else if (tag != kFormatPcm) {
        std::snprintf(reason, sizeof reason, "compressed: format tag %u", tag);
        refuse(layout, reason, true);
        return false;
    }
    const std::uint16_t channels = littleU16(format + kChannelsAt);
    const std::uint32_t rate = littleU32(format + kRateAt);
    // One byte per sample and per channel in a frame: anything else is not plain 8-bit data.
    if (bits != 8) {
        std::snprintf(reason, sizeof reason, "%u-bit samples", bits);
        refuse(layout, reason, bits > 0 && bits <= 32);
        return false;
    }
    if (channels == 0 || littleU16(format + kBlockAlignAt) != channels) {
        refuse(layout, channels == 0 ? "no channels" : "a block size that does not fit 8-bit samples");
        return false;
    }
    // The card plays one channel or two: a file it could not play back is refused before
    // anything is written, rather than cleaned and then lost to a playback error.
    if (channels > 2) {
        std::snprintf(reason, sizeof reason, "%u channels (the card plays one or two)", channels);
        refuse(layout, reason);
        return false;
    }
    // A rate the panel's signed figure cannot show is no rate any sound was recorded at.
    if (rate == 0 || rate > static_cast<std::uint32_t>(INT32_MAX)) {
        refuse(layout, "an impossible sample rate");
        return false;
    }
    layout.rate = rate;
    layout.channels = channels;
    return true;
}

std::int64_t readFromFile(void* source, std::int64_t offset, void* bytes, std::int64_t count) {
    const Files::Handle file = *static_cast<Files::Handle*>(source);
    if (!Files::seek(file, offset)) return -1;
    return Files::read(file, bytes, count);
}

}  // namespace

namespace WavWalker {

WavCheck check(WavReadAt readAt, void* source, std::int64_t length, WavLayout& layout) {
    const Walk walk{readAt, source};
    std::uint8_t riff[kRiffHeaderSize];
    const Read head = readExactly(walk, 0, riff, kRiffHeaderSize);
    if (head != Read::Whole) return verdict(head, layout, "RIFF header");
    if (!tagIs(riff, "RIFF") || !tagIs(riff + 8, "WAVE")) return refuse(layout, "not a RIFF WAVE file");

    // A program that streams to a pipe cannot go back to fill in the lengths: FFmpeg
    // leaves the RIFF and data lengths at 0xFFFFFFFF. The chunks then end with the file.
    // Bytes beyond a RIFF chunk that ends earlier belong to no chunk.
    std::int64_t riffEnd = kRiffLengthCovers + littleU32(riff + 4);
    if (riffEnd > length) riffEnd = length;

    bool haveFormat = false;
    bool haveData = false;
    std::int64_t at = kRiffHeaderSize;
    while (at < riffEnd) {
        // The list may end only at a chunk boundary; a chunk header cut short is a cut file.
        if (riffEnd - at < kChunkHeaderSize) return refuse(layout, "a chunk header is cut short");
        std::uint8_t header[kChunkHeaderSize];
        const Read read = readExactly(walk, at, header, kChunkHeaderSize);
        if (read != Read::Whole) return verdict(read, layout, "chunk header");
        const std::uint32_t size = littleU32(header + 4);
        const std::int64_t body = at + kChunkHeaderSize;
        const bool isData = tagIs(header, "data") && !haveData;

        if (body + size > riffEnd) {
            // A data chunk that a streaming writer left at its placeholder length, or a file
            // cut inside the data: the samples there are taken as far as the file goes.
            // Any other chunk running past its end means a file cut or mislabelled.
            if (isData && !haveFormat) return refuse(layout, "no fmt chunk before the data");
            if (!isData || riffEnd != length) {
                char tag[5];
                tagText(header, tag);
                char reason[sizeof layout.refusal];
                std::snprintf(reason, sizeof reason, "the %s chunk is cut short", isData ? "data" : tag);
                return refuse(layout, reason);
            }
            layout.dataStart = body;
            layout.dataLength = length - body;
            return WavCheck::Accepted;
        }
        if (isData) {
            if (!haveFormat) return refuse(layout, "no fmt chunk before the data");
            layout.dataStart = body;
            layout.dataLength = size;
            haveData = true;
        } else if (tagIs(header, "fmt ") && !haveData) {
            if (size < kPlainFormatSize) return refuse(layout, "the fmt chunk is too short");
            std::uint8_t format[kExtensibleFormatSize] = {};
            const std::int64_t wanted = size < kExtensibleFormatSize ? size : kExtensibleFormatSize;
            const Read fields = readExactly(walk, body, format, wanted);
            if (fields != Read::Whole) return verdict(fields, layout, "fmt chunk");
            if (!acceptFormat(format, size, layout)) return WavCheck::Refused;
            haveFormat = true;
        }
        // A pad byte after an odd body keeps the next chunk on an even offset. One missing
        // after the last chunk loses nothing: that chunk is whole.
        at = body + size + (size & 1);
        if (at > riffEnd) at = riffEnd;
    }
    if (haveData) return WavCheck::Accepted;
    return refuse(layout, haveFormat ? "no data chunk" : "no fmt chunk, no data chunk");
}

void run() {
    std::int64_t length = 0;
    Files::Handle input = takeInput(length);

    WavLayout layout;
    const WavCheck checked = check(readFromFile, &input, length, layout);
    if (checked == WavCheck::ReadFailed) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    if (checked == WavCheck::Refused) {
        refuseSampleFile(ErrorCode::WavCorrupt, layout.refusal,
                         layout.convertible ? Conversion::SoxWav : Conversion::None);
    }
    if (!Files::seek(input, 0)) fatalFileError(ErrorCode::ReadError, inputPath, errno);

    startWalk();
    // Everything before the samples, the samples, everything after them. ESC is looked
    // for before each, as the VOC walker does before each block. A read that comes up
    // short finds the file no longer the one its check accepted.
    pollAbortKey();
    copyChunks(input, 0, layout.dataStart, false, ErrorCode::WavCorrupt);
    pollAbortKey();
    copyChunks(input, layout.dataStart, layout.dataLength, true, ErrorCode::WavCorrupt);
    pollAbortKey();
    const std::int64_t end = layout.dataStart + layout.dataLength;
    copyChunks(input, end, length - end, false, ErrorCode::WavCorrupt);
    finishWalk(input, length);
}

}  // namespace WavWalker

std::int32_t probeWavRate(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) fatalFileError(ErrorCode::InputNotFound, path, errno);
    const std::int64_t length = Files::length(file);
    if (length < 0) fatalFileError(ErrorCode::ReadError, path, errno);
    WavLayout layout;
    const WavCheck checked = WavWalker::check(readFromFile, &file, length, layout);
    if (checked == WavCheck::ReadFailed) fatalFileError(ErrorCode::ReadError, path, errno);
    Files::close(file);
    return checked == WavCheck::Accepted ? static_cast<std::int32_t>(layout.rate) : 0;
}
