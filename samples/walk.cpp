#include "samples/walk.h"

#include <cerrno>

#include "base/job.h"
#include "platform/console.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/progress.h"
#include "screen/display.h"

Files::Handle takeInput(std::int64_t& length) {
    Files::Handle file = inputFile;
    inputFile = Files::kNoHandle;
    if (file == Files::kNoHandle) {
        file = Files::openRead(inputPath);
        if (file == Files::kNoHandle) fatalFileError(ErrorCode::ReadError, inputPath, errno);
        length = Files::length(file);
        if (length < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
        return file;
    }
    if (!Files::seek(file, 0)) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    length = inputLength;
    return file;
}

void closeInput() {
    if (inputFile == Files::kNoHandle) return;
    Files::close(inputFile);
    inputFile = Files::kNoHandle;
}

void startWalk() {
    OutputFile::create();
    ProgressTracker::start();
}

void copyChunks(Files::Handle input, std::int64_t at, std::int64_t count, bool gate, ErrorCode cut) {
    while (count > 0) {
        // As many chunks as the output's room takes, in one read.
        const std::int64_t wanted = count < OutputFile::kRoom ? count : OutputFile::kRoom;
        std::uint8_t* bytes = OutputFile::room();
        const std::int64_t got = Files::read(input, bytes, wanted);
        if (got < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
        for (std::int64_t done = 0; done < wanted;) {
            ProgressTracker::update(at + done);
            const std::int64_t chunk = wanted - done < kChunkSize ? wanted - done : kChunkSize;
            if (got < done + chunk) fatalError(cut, inputPath);
            if (gate) HissGate::process(bytes + done, static_cast<std::int32_t>(chunk));
            done += chunk;
        }
        OutputFile::commit(wanted);
        at += wanted;
        count -= wanted;
    }
}

void finishWalk(Files::Handle input, std::int64_t at) {
    ProgressTracker::update(at);
    Files::close(input);
    OutputFile::close();
    if (!fullScreen()) Console::write("      \n");
}
