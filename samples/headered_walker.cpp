// Copying a flat sample file: the header unchanged, then the rest in chunks of at most
// 32768 bytes, each gated before it is written. Also what the walkers share: the chunk
// buffer, the progress figure, the ESC poll, the chunk copy and the end of a walk.
#include "samples/headered_walker.h"

#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/program.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "screen/status_screen.h"

std::uint8_t processingChunk[kChunkSize];

namespace {

// Bytes copied unprocessed at the start of the file, by SampleKind value.
constexpr std::int32_t kHeaderSizes[] = {
    0,    // Raw
    26,   // Voc: its file header (its own walker copies it)
    32,   // Header32
    126,  // SoundHeader
    12,   // Wav: its RIFF header (its own walker copies it)
};

}  // namespace

std::int32_t headerSize(SampleKind kind) { return kHeaderSizes[static_cast<int>(kind)]; }

void pollAbortKey() {
    if (Keyboard::keyWaiting() && Keyboard::readKey() == Keyboard::kEsc) fatalError(ErrorCode::UserAbort, "");
}

namespace ProgressTracker {

void update(Files::Handle file) {
    const std::int64_t position = Files::tell(file);
    if (position < 0) fatalError(ErrorCode::ReadError, inputPath);
    int percent = percentOf(position, inputLength);
    // A file that grew since it was measured must not push the figure past the bar's end.
    if (percent > 100) percent = 100;
    if (fullScreen()) {
        StatusScreen::drawBar(percent);
    } else if (Console::isTerminal()) {
        // The next figure overwrites this one.
        Console::saveCursor();
        Console::print("[%d%%]", percent);
        Console::restoreCursor();
    } else {
        // Redirected, the figures simply follow each other, buffered like any other text
        // rather than flushed chunk by chunk.
        Console::print("[%d%%]", percent);
    }
}

}  // namespace ProgressTracker

void copyChunks(Files::Handle input, std::int64_t count, bool gate, ErrorCode cut) {
    while (count > 0) {
        ProgressTracker::update(input);
        const auto chunk = static_cast<std::int32_t>(count < kChunkSize ? count : kChunkSize);
        std::uint8_t* bytes = OutputFile::room();
        const std::int64_t got = Files::read(input, bytes, chunk);
        if (got < 0) fatalError(ErrorCode::ReadError, inputPath);
        if (got != chunk) fatalError(cut, inputPath);
        if (gate) HissGate::process(bytes, chunk);
        OutputFile::commit(chunk);
        count -= chunk;
    }
}

void finishWalk(Files::Handle input) {
    ProgressTracker::update(input);
    Files::close(input);
    OutputFile::close();
    if (!fullScreen()) Console::write("      \n");
}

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
        if (Files::read(input, processingChunk, header) != header) fatalError(ErrorCode::ReadError, inputPath);
        OutputFile::put(processingChunk, header);
    }
    remaining -= header;

    if (remaining > 0) {
        pollAbortKey();
        copyChunks(input, remaining, true, ErrorCode::VocCorrupt);
    }
    finishWalk(input);
}

}  // namespace HeaderedWalker
