#include "samples/walk.h"

#include <cerrno>

#include "base/job.h"
#include "platform/console.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/progress.h"
#include "screen/display.h"

void startWalk() {
    OutputFile::create();
    ProgressTracker::start();
}

void copyChunks(Files::Handle input, std::int64_t count, bool gate, ErrorCode cut) {
    while (count > 0) {
        ProgressTracker::update(input);
        const auto chunk = static_cast<std::int32_t>(count < kChunkSize ? count : kChunkSize);
        std::uint8_t* bytes = OutputFile::room();
        const std::int64_t got = Files::read(input, bytes, chunk);
        if (got < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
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
