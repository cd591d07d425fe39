#include "samples/output_file.h"

#include <cerrno>
#include <cstring>

#include "base/error_exit.h"
#include "base/job.h"
#include "platform/files.h"

namespace {

// Below one piece pending, a whole room always fits in the window.
constexpr std::int64_t kPiece = OutputFile::kRoom;

Files::Handle output = Files::kNoHandle;
// The bytes not yet written, from the start of the window in use; the file holds a
// whole number of pieces before them. Below one piece after every commit, so a whole
// room always fits behind. A piece written behind goes from one window while the next
// is filled in the other.
alignas(4096) std::uint8_t windows[2][2 * kPiece];
std::uint8_t* window = windows[0];
std::int64_t pendingCount = 0;

}  // namespace

namespace OutputFile {

void resetState() {
    output = Files::kNoHandle;
    window = windows[0];
    pendingCount = 0;
}

void create() {
    output = Files::create(outputPath);
    // Why: the operating system's reason, or the rule that refused the name.
    if (output == Files::kNoHandle)
        fatalErrorBecause(ErrorCode::WriteError, outputPath, Files::lastFailureReason());
    outputWritten = true;
    window = windows[0];
    pendingCount = 0;
}

std::uint8_t* room() { return window + pendingCount; }

void commit(std::int64_t count) {
    pendingCount += count;
    if (pendingCount < kPiece) return;
    settle();
    if (!Files::write(output, window, kPiece)) fatalFileError(ErrorCode::WriteError, outputPath, errno);
    pendingCount -= kPiece;
    std::memmove(window, window + kPiece, static_cast<std::size_t>(pendingCount));
}

void commitBehind(std::int64_t count) {
    pendingCount += count;
    if (pendingCount < kPiece) return;
    // The other window is free once the piece written from it is.
    settle();
    if (!Files::writeBehind(output, window, kPiece)) fatalFileError(ErrorCode::WriteError, outputPath, errno);
    std::uint8_t* next = window == windows[0] ? windows[1] : windows[0];
    pendingCount -= kPiece;
    std::memcpy(next, window + kPiece, static_cast<std::size_t>(pendingCount));
    window = next;
}

void settle() {
    if (!Files::writesDone()) fatalFileError(ErrorCode::WriteError, outputPath, errno);
}

void put(const void* bytes, std::int64_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const std::int64_t piece = count < kPiece ? count : kPiece;
        std::memcpy(room(), from, static_cast<std::size_t>(piece));
        commit(piece);
        from += piece;
        count -= piece;
    }
}

void close() {
    settle();
    if (pendingCount > 0 && !Files::write(output, window, pendingCount))
        fatalFileError(ErrorCode::WriteError, outputPath, errno);
    pendingCount = 0;
    const Files::Handle file = output;
    output = Files::kNoHandle;
    // The last write may only fail here, and so may the rename that puts it in place.
    if (!Files::closeAndPlace(file)) fatalErrorBecause(ErrorCode::WriteError, outputPath, Files::lastFailureReason());
}

}  // namespace OutputFile
