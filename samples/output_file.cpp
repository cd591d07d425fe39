#include "samples/output_file.h"

#include <cstring>

#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/program.h"
#include "platform/files.h"

namespace {

constexpr std::int64_t kBufferSize = 32768;

Files::Handle output = Files::kNoHandle;
// Bytes not yet written; the file holds everything before them, a whole number of buffers.
alignas(4096) std::uint8_t pending[kBufferSize];
std::int64_t pendingCount = 0;

void writeOut(const void* bytes, std::int64_t count) {
    if (!Files::write(output, bytes, count)) fatalError(ErrorCode::WriteError, outputPath);
}

}  // namespace

namespace OutputFile {

void create() {
    output = Files::create(outputPath);
    if (output == Files::kNoHandle) fatalError(ErrorCode::WriteError, outputPath);
    outputWritten = true;
    pendingCount = 0;
}

void put(const void* bytes, std::int64_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        // A whole buffer's worth at a boundary goes straight out, without a copy.
        if (pendingCount == 0 && count >= kBufferSize) {
            writeOut(from, kBufferSize);
            from += kBufferSize;
            count -= kBufferSize;
            continue;
        }
        const std::int64_t taken = count < kBufferSize - pendingCount ? count : kBufferSize - pendingCount;
        std::memcpy(pending + pendingCount, from, static_cast<std::size_t>(taken));
        pendingCount += taken;
        from += taken;
        count -= taken;
        if (pendingCount == kBufferSize) {
            writeOut(pending, kBufferSize);
            pendingCount = 0;
        }
    }
}

void close() {
    if (pendingCount > 0) writeOut(pending, pendingCount);
    pendingCount = 0;
    const Files::Handle file = output;
    output = Files::kNoHandle;
    // The last write may only fail here; the output would then be incomplete.
    if (!Files::close(file)) fatalError(ErrorCode::WriteError, outputPath);
}

}  // namespace OutputFile
