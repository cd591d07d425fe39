// The capture sink: every stretch of one format becomes one WAV file, written as it is
// played, at the pace of a device.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/audio_backend.h"
#include "platform/audio_out.h"

namespace {

// Name of the first capture file.
std::string capturePath;
// How many capture files this process has begun.
int segmentsBegun = 0;
// The open capture file, -1 between streams, and what it holds.
int captureFile = -1;
AudioOut::Format captureFormat{};
std::uint32_t dataBytes = 0;

std::string segmentPath(int segment) {
    if (segment == 1) return capturePath;
    const std::size_t slash = capturePath.rfind('/');
    std::size_t dot = capturePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = capturePath.size();
    return capturePath.substr(0, dot) + "-" + std::to_string(segment) + capturePath.substr(dot);
}

void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

bool writeAll(const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t done = pwrite(captureFile, data, size, offset);
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

// The header is rewritten after every write, so a run that ends abruptly still leaves a
// file whose sizes match its samples.
bool writeHeader() {
    std::array<std::uint8_t, 44> header{};
    std::memcpy(header.data(), "RIFF", 4);
    put32(header.data() + 4, 36 + dataBytes);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put32(header.data() + 16, 16);
    put16(header.data() + 20, 1);  // PCM
    put16(header.data() + 22, captureFormat.channels);
    put32(header.data() + 24, captureFormat.rate);
    put32(header.data() + 28, captureFormat.rate * static_cast<std::uint32_t>(captureFormat.frameBytes()));
    put16(header.data() + 32, static_cast<std::uint32_t>(captureFormat.frameBytes()));
    put16(header.data() + 34, captureFormat.bits);
    std::memcpy(header.data() + 36, "data", 4);
    put32(header.data() + 40, dataBytes);
    return writeAll(header.data(), header.size(), 0);
}

void finishSegment() {
    if (captureFile >= 0) ::close(captureFile);
    captureFile = -1;
}

bool openCapture() {
    AudioPacer::reset();
    return !capturePath.empty();
}

bool setCaptureFormat(const AudioOut::Format& format) {
    AudioPacer::drain();
    AudioPacer::setRate(format.rate);
    finishSegment();
    ++segmentsBegun;
    captureFile = ::open(segmentPath(segmentsBegun).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    captureFormat = format;
    dataBytes = 0;
    return captureFile >= 0 && writeHeader();
}

// The file holds what the pace has taken: nothing of a write a stop or pause cut short.
std::size_t writeCapture(const std::uint8_t* frames, std::size_t count) {
    if (captureFile < 0) return AudioOut::kFailed;
    if (!AudioPacer::queue(count)) return 0;
    const std::size_t bytes = count * captureFormat.frameBytes();
    if (!writeAll(frames, bytes, static_cast<off_t>(44 + dataBytes))) return AudioOut::kFailed;
    dataBytes += static_cast<std::uint32_t>(bytes);
    return writeHeader() ? count : AudioOut::kFailed;
}

}  // namespace

void setCapturePath(const std::string& path) {
    capturePath = path;
    segmentsBegun = 0;
}

const AudioBackend captureBackend{openCapture, setCaptureFormat, writeCapture, AudioPacer::pause,
                                  AudioPacer::drain, AudioPacer::drop, finishSegment};
