// Copying a flat sample file: the header unchanged, then the rest in chunks of at most
// kChunkSize bytes, each gated before it is written.
#include "samples/headered_walker.h"

#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/program.h"
#include "platform/console.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/sample_files.h"
#include "screen/display.h"

namespace {

// Bytes copied unprocessed at the start of the file, by SampleKind value.
constexpr std::int32_t kHeaderSizes[] = {
    0,    // Raw
    26,   // Voc: its file header (its own walker copies it)
    32,   // Header32
    126,  // SoundHeader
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
    Files::Handle input = Files::openRead(inputPath);
    if (input == Files::kNoHandle) fatalError(ErrorCode::ReadError, inputPath);
    // The length of the file as opened, not as it was named a moment ago.
    std::int64_t remaining = Files::length(input);
    if (remaining < 0) fatalError(ErrorCode::ReadError, inputPath);

    OutputFile::create();

    const std::int32_t header = headerSize(inputKind);
    if (header > 0) {
        std::uint8_t bytes[kLongestHeader];
        if (Files::read(input, bytes, header) != header) fatalError(ErrorCode::ReadError, inputPath);
        OutputFile::put(bytes, header);
    }
    remaining -= header;

    if (remaining > 0) {
        pollAbortKey();
        while (remaining > 0) {
            ProgressTracker::update(input);
            const auto chunk = static_cast<std::int32_t>(remaining < kChunkSize ? remaining : kChunkSize);
            std::uint8_t* samples = OutputFile::room();
            const std::int64_t got = Files::read(input, samples, chunk);
            // A read that fails is a read error; one that ends early, a file cut short.
            if (got < 0) fatalError(ErrorCode::ReadError, inputPath);
            if (got != chunk) fatalError(ErrorCode::VocCorrupt, inputPath);
            HissGate::process(samples, chunk);
            OutputFile::commit(chunk);
            remaining -= chunk;
        }
    }
    ProgressTracker::update(input);

    Files::close(input);
    OutputFile::close();
    if (!fullScreen()) Console::write("      \n");
}

}  // namespace HeaderedWalker
