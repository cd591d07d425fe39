// The kinds of sample file, by what precedes the samples.
#pragma once

#include <cstdint>

enum class SampleKind : std::uint8_t {
    Raw = 0,          // samples from byte 0, no header
    Voc = 1,          // Creative Voice File: header and typed blocks
    Header32 = 2,     // samples behind a 32-byte header
    SoundHeader = 3,  // "SOUND" signature, samples behind a 126-byte header
    Wav = 4,          // RIFF WAVE file: chunks, the samples in its data chunk
};
