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
        const int readFailure = errno;
        // The whole chunks read are gated while the piece before them is still being
        // written; nothing of it shows until that write is known to have gone out, so
        // that what the user sees comes in the order of a copy made one call at a time.
        for (std::int64_t done = 0; gate && done < wanted;) {
            const std::int64_t chunk = wanted - done < kChunkSize ? wanted - done : kChunkSize;
            if (got < done + chunk) break;
            HissGate::process(bytes + done, static_cast<std::int32_t>(chunk));
            done += chunk;
        }
        OutputFile::settle();
        if (got < 0) fatalFileError(ErrorCode::ReadError, inputPath, readFailure);
        for (std::int64_t done = 0; done < wanted;) {
            ProgressTracker::update(at + done);
            const std::int64_t chunk = wanted - done < kChunkSize ? wanted - done : kChunkSize;
            if (got < done + chunk) fatalError(cut, inputPath);
            done += chunk;
        }
        OutputFile::commitBehind(wanted);
        at += wanted;
        count -= wanted;
    }
    // The last piece may still be going out: the next block's header is read and the next
    // copy's first piece read and gated beside it. Whatever shows or fails before that
    // copy waits for it first (failWalk, finishWalk, the output's own writes).
}

void failWalk(ErrorCode code, int reason) {
    OutputFile::settle();
    fatalFileError(code, inputPath, reason);
}

void finishWalk(Files::Handle input, std::int64_t at) {
    OutputFile::settle();
    ProgressTracker::update(at);
    Files::close(input);
    OutputFile::close();
    if (!fullScreen()) Console::write("      \n");
}
