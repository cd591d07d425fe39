// Copying a flat sample file: the header unchanged, then the rest in chunks of at most
// kChunkSize bytes, each gated before it is written.
#include "samples/headered_walker.h"

#include <cerrno>

#include "base/error_exit.h"
#include "base/job.h"
#include "samples/output_file.h"
#include "samples/progress.h"
#include "samples/walk.h"

namespace {

// Bytes copied unprocessed at the start of the file, by SampleKind value.
constexpr std::int32_t kHeaderSizes[] = {
    0,    // Raw
    26,   // Voc: its file header (its own walker copies it)
    32,   // Header32
    126,  // SoundHeader
    12,   // Wav: its RIFF header (its own walker copies it)
};
constexpr std::int32_t kLongestHeader = [] {
    std::int32_t longest = 0;
    for (std::int32_t size : kHeaderSizes) longest = size > longest ? size : longest;
    return longest;
}();

}  // namespace

std::int32_t headerSize(SampleKind kind) { return kHeaderSizes[static_cast<int>(kind)]; }

namespace HeaderedWalker {

void run() {
    std::int64_t remaining = 0;
    const Files::Handle input = takeInput(remaining);

    startWalk();

    const std::int32_t header = headerSize(inputKind);
    if (header > 0) {
        std::uint8_t bytes[kLongestHeader];
        const std::int64_t got = Files::read(input, bytes, header);
        if (got != header) fatalFileError(ErrorCode::ReadError, inputPath, got < 0 ? errno : 0);
        OutputFile::put(bytes, header);
    }
    remaining -= header;

    if (remaining > 0) {
        pollAbortKey();
        copyChunks(input, header, remaining, true, ErrorCode::VocCorrupt);
    }
    finishWalk(input, header + remaining);
}

}  // namespace HeaderedWalker
