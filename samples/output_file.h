// The output file of a walk. Everything goes out in writes of whole pieces of the file,
// many chunks long: a write that begins or ends inside a page makes the file system zero
// and merge that page, and every system call has its cost. Sample chunks are read and
// gated right in the staging window, at the place they take in the output, so the data
// is neither copied once more nor spread over a second buffer that would push it out of
// the processor's first-level cache.
#pragma once

#include <cstdint>

// The most bytes the walkers read and gate at a time: what room() always has space for.
constexpr std::int32_t kChunkSize = 32768;

namespace OutputFile {
// What room() always has space for: a piece of the file, many chunks.
constexpr std::int64_t kRoom = 8 * kChunkSize;
// As at program start: no output open, nothing pending.
void resetState();
// Starts the output, written under a temporary name beside outputPath until close puts
// it in place (a device or a pipe is written as it is), and sets outputWritten; error 6
// if it cannot.
void create();
// Where the next bytes of the output go: room for up to kRoom of them, to read into and
// gate in place before commit appends them.
std::uint8_t* room();
// Appends count bytes (at most kRoom) placed at room(); error 6 when a write fails.
void commit(std::int64_t count);
// As commit, but a whole piece is written behind (Files::writeBehind): the next room can
// be read and gated while it goes out. A write that failed is error 6 at the next write
// here, at settle or at close, whichever comes first.
void commitBehind(std::int64_t count);
// Waits for the piece being written behind; error 6 when that write failed.
void settle();
// Appends a copy of the bytes.
void put(const void* bytes, std::int64_t count);
// Writes what is left, closes, and puts the output in place under its name; error 6
// when that fails, the name left as it was.
void close();
}  // namespace OutputFile
