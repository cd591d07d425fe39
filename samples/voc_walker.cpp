// Copying a Creative Voice File block by block. The file header and every block header go
// over unchanged, the samples of 8-bit sound blocks (type 1, and type 2 continuing one)
// pass through the gate in chunks of at most kChunkSize bytes counted from the block's own
// start, every other block is copied byte for byte, and the output always ends with a
// terminator byte.
#include "samples/voc_walker.h"

#include <cerrno>
#include <cstdio>

#include "base/error_exit.h"
#include "base/job.h"
#include "platform/files.h"
#include "samples/output_file.h"
#include "samples/progress.h"
#include "samples/walk.h"

namespace {

constexpr std::int32_t kFileHeaderSize = 26;
constexpr int kDataOffsetAt = 20;  // little-endian 16-bit: where the first block begins
constexpr std::int32_t kBlockHeaderSize = 4;

constexpr std::uint8_t kTerminator = 0;
constexpr std::uint8_t kSound = 1;          // TC, packing, then samples
constexpr std::uint8_t kContinuation = 2;   // samples in the form of the last type 1 or 9
constexpr std::uint8_t kNewSound = 9;       // rate, bits, channels, codec, then samples

// A type 9 block's own header, before its samples: rate (4 bytes), bits, channels,
// codec (2 bytes), 4 reserved.
constexpr std::int64_t kNewSoundHeaderSize = 12;
constexpr int kNewSoundBitsAt = 4;
constexpr int kNewSoundCodecAt = 6;
constexpr unsigned kCodecPcm8 = 0x0000;
constexpr unsigned kCodecPcm16 = 0x0004;

// What a type 9 block holds, for a message.
void describeCodec(std::uint8_t bits, unsigned codec, char (&kind)[64]) {
    const char* name = nullptr;
    switch (codec) {
    case 0x0001: name = "4-bit ADPCM"; break;
    case 0x0002: name = "3-bit ADPCM"; break;
    case 0x0003: name = "2-bit ADPCM"; break;
    case 0x0006: name = "A-law"; break;
    case 0x0007: name = "mu-law"; break;
    case 0x0200: name = "4-bit ADPCM"; break;
    default: break;
    }
    if (name != nullptr) {
        std::snprintf(kind, sizeof kind, "VOC file with %s sound", name);
    } else if (codec == kCodecPcm16 || codec == kCodecPcm8) {
        std::snprintf(kind, sizeof kind, "VOC file with %u-bit samples", static_cast<unsigned>(bits));
    } else {
        std::snprintf(kind, sizeof kind, "VOC file with sound of codec %u", codec);
    }
}

std::int32_t dataOffset(const std::uint8_t* header) {
    return header[kDataOffsetAt] | header[kDataOffsetAt + 1] << 8;
}

std::int64_t blockLength(const std::uint8_t* blockHeader) {
    return blockHeader[1] | blockHeader[2] << 8 | std::int64_t{blockHeader[3]} << 16;
}

// The input of the copy, and how far it has been read.
struct Copy {
    Files::Handle input;
    std::int64_t position;
};

// Reads exactly count bytes; an input that ends first is corrupt, one that fails is unreadable.
void take(Copy& copy, void* bytes, std::int64_t count) {
    const std::int64_t got = Files::read(copy.input, bytes, count);
    if (got < 0) failWalk(ErrorCode::ReadError, errno);
    if (got != count) failWalk(ErrorCode::VocCorrupt, 0);
    copy.position += count;
}

// The bytes between the file header and the first block, kept as they are.
void copyGap(Copy& copy, std::int32_t count) {
    while (count > 0) {
        const std::int32_t piece = count < kChunkSize ? count : kChunkSize;
        take(copy, OutputFile::room(), piece);
        OutputFile::commit(piece);
        count -= piece;
    }
}

void copyBody(Copy& copy, std::int64_t remaining, bool sound) {
    if (remaining <= 0) return;
    copyChunks(copy.input, copy.position, remaining, sound, ErrorCode::VocCorrupt);
    copy.position += remaining;
}

}  // namespace

namespace VocWalker {

void run() {
    std::int64_t length = 0;
    Copy copy{takeInput(length), 0};

    startWalk();

    std::uint8_t header[kFileHeaderSize];
    const std::int64_t gotHeader = Files::read(copy.input, header, kFileHeaderSize);
    if (gotHeader != kFileHeaderSize) fatalFileError(ErrorCode::ReadError, inputPath, gotHeader < 0 ? errno : 0);
    copy.position = kFileHeaderSize;
    OutputFile::put(header, kFileHeaderSize);

    // Blocks that began inside the file header would be written over the output's own.
    const std::int32_t offset = dataOffset(header);
    if (offset < kFileHeaderSize) fatalError(ErrorCode::VocCorrupt, inputPath);
    copyGap(copy, offset - kFileHeaderSize);

    // The packing of the latest type-1 block; plain 8-bit until one says otherwise.
    std::uint8_t packing = 0;
    // The type of the latest sound block, whose format a type-2 block goes on in. After a
    // type 9, whatever its samples, they are copied as the type 9 itself is: as 16-bit
    // data (the form FFmpeg writes by default), gating would ruin them.
    std::uint8_t soundType = kSound;
    while (copy.position < length) {
        pollAbortKey();
        std::uint8_t blockHeader[kBlockHeaderSize];
        const std::int64_t got = Files::read(copy.input, blockHeader, kBlockHeaderSize);
        if (got < 0) failWalk(ErrorCode::ReadError, errno);
        // The input ending where a block header should be is a file without terminator.
        if (got < kBlockHeaderSize) {
            copy.position += got;
            break;
        }
        copy.position += kBlockHeaderSize;
        const std::uint8_t type = blockHeader[0];
        if (type == kTerminator) break;
        OutputFile::put(blockHeader, kBlockHeaderSize);

        std::int64_t remaining = blockLength(blockHeader);
        if (type == kSound) {
            std::uint8_t timeConstant;
            take(copy, &timeConstant, 1);
            OutputFile::put(&timeConstant, 1);
            take(copy, &packing, 1);
            OutputFile::put(&packing, 1);
            remaining -= 2;
        }
        if (type == kSound || type == kNewSound) soundType = type;
        const bool sound = type == kSound || (type == kContinuation && soundType == kSound);
        if (sound && packing != 0) failWalk(ErrorCode::VocCompressed, 0);
        copyBody(copy, remaining, sound);
    }

    OutputFile::put(&kTerminator, 1);
    finishWalk(copy.input, copy.position);
}

bool unsupportedSound(Files::Handle file, std::int64_t length, char (&kind)[64]) {
    std::uint8_t header[kFileHeaderSize];
    if (!Files::seek(file, 0)) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    const std::int64_t gotHeader = Files::read(file, header, kFileHeaderSize);
    if (gotHeader < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    // A file cut inside its header is for the walk itself to refuse.
    if (gotHeader != kFileHeaderSize) return false;

    // The sound so far; a type 2 block before any other continues 8-bit sound, as the copy takes it.
    bool eightBit = false;
    bool other = false;
    std::int64_t position = dataOffset(header);
    while (!eightBit && position + kBlockHeaderSize <= length) {
        std::uint8_t block[kBlockHeaderSize + kNewSoundHeaderSize];
        if (!Files::seek(file, position)) fatalFileError(ErrorCode::ReadError, inputPath, errno);
        const std::int64_t got = Files::read(file, block, sizeof block);
        if (got < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
        if (got < kBlockHeaderSize || block[0] == kTerminator) break;
        const std::int64_t size = blockLength(block);
        if (block[0] == kSound || (block[0] == kContinuation && !other)) eightBit = true;
        // A type 9 block shorter than its own header holds no sound.
        if (block[0] == kNewSound && size >= kNewSoundHeaderSize && got == static_cast<std::int64_t>(sizeof block)) {
            const std::uint8_t bits = block[kBlockHeaderSize + kNewSoundBitsAt];
            const unsigned codec = block[kBlockHeaderSize + kNewSoundCodecAt] |
                                   block[kBlockHeaderSize + kNewSoundCodecAt + 1] << 8;
            if (bits == 8 && codec == kCodecPcm8) {
                eightBit = true;
            } else if (!other) {
                other = true;
                describeCodec(bits, codec, kind);
            }
        }
        position += kBlockHeaderSize + size;
    }
    return other && !eightBit;
}

}  // namespace VocWalker

std::int32_t probeVocRate(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) fatalFileError(ErrorCode::InputNotFound, path, errno);
    std::uint8_t header[kFileHeaderSize];
    const std::int64_t gotHeader = Files::read(file, header, kFileHeaderSize);
    if (gotHeader != kFileHeaderSize) fatalFileError(ErrorCode::ReadError, path, gotHeader < 0 ? errno : 0);
    if (!Files::seek(file, dataOffset(header))) fatalFileError(ErrorCode::ReadError, path, errno);

    std::int32_t rate = 0;
    for (;;) {
        std::uint8_t blockHeader[kBlockHeaderSize];
        const std::int64_t got = Files::read(file, blockHeader, kBlockHeaderSize);
        if (got < 0) fatalFileError(ErrorCode::ReadError, path, errno);
        if (got < kBlockHeaderSize || blockHeader[0] == kTerminator) break;
        if (blockHeader[0] == kSound) {
            std::uint8_t timeConstant;
            const std::int64_t gotTc = Files::read(file, &timeConstant, 1);
            if (gotTc < 0) fatalFileError(ErrorCode::ReadError, path, errno);
            // No TC byte behind the last block header: no rate, as for no sound block.
            if (gotTc == 1) rate = 1000000 / (256 - timeConstant);
            break;
        }
        if (!Files::skip(file, blockLength(blockHeader))) fatalFileError(ErrorCode::ReadError, path, errno);
    }
    Files::close(file);
    return rate;
}
