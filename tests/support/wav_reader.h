// A WAV file read the plain way, chunk by chunk from the first after "WAVE": what the
// walker left of a file, or a capture of what was played.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/audio_out.h"
#include "run_program.h"
#include "tests/support/bytes.h"

namespace Wav {

struct Read {
    AudioOut::Format format;  // of the first fmt chunk
    // The first data chunk's samples: where they start and as many as the file holds of
    // its declared length ({0, 0} and empty when there is none).
    std::size_t dataAt = 0;
    std::size_t dataLength = 0;
    std::string data;
};

// The fields of the first fmt chunk and the samples of the first data chunk. With
// toEnd, the samples run to the end of the file whatever the chunk declares: a capture
// read while it is still being written may have samples ahead of its header.
inline Read read(const std::string& bytes, bool toEnd = false) {
    Read wav;
    bool formatSeen = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t length = Bytes::readLittle(bytes, at + 4, 4);
        if (!formatSeen && bytes.compare(at, 4, "fmt ") == 0 && at + 8 + 16 <= bytes.size()) {
            formatSeen = true;
            wav.format.channels = static_cast<std::uint16_t>(Bytes::readLittle(bytes, at + 10, 2));
            wav.format.rate = Bytes::readLittle(bytes, at + 12, 4);
            wav.format.bits = static_cast<std::uint16_t>(Bytes::readLittle(bytes, at + 22, 2));
        }
        if (bytes.compare(at, 4, "data") == 0) {
            wav.dataAt = at + 8;
            wav.dataLength = toEnd ? bytes.size() - at - 8 : std::min(length, bytes.size() - at - 8);
            wav.data = bytes.substr(wav.dataAt, wav.dataLength);
            return wav;
        }
        at += 8 + length + length % 2;
    }
    return wav;
}

// A capture of what was played: a 44-byte header, then the samples. A finished one has
// both its lengths in agreement with the file's; one still being written (complete =
// false) can have its samples ahead of them.
inline Read readCapture(const std::string& path, bool complete = true) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) {
        ADD_FAILURE() << path << " is not a capture";
        return {};
    }
    if (complete) {
        EXPECT_EQ(Bytes::readLittle(bytes, 4, 4), bytes.size() - 8) << path;
        EXPECT_EQ(Bytes::readLittle(bytes, 40, 4), bytes.size() - 44) << path;
    }
    return read(bytes, true);
}

}  // namespace Wav
