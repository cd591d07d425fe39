// Finding and classifying the input, naming the output.
#pragma once

#include <cstdint>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/sample_kind.h"

// The output name when none is given: processed, then removed at the end.
constexpr const char* kScratchOutput = "(NONE)";

bool fileExists(const char* path);
std::int64_t fileLength(const char* path);

// Finds the input under its name or with a candidate extension. A name that leads to
// something other than a regular file (a pipe, "-", a directory) is refused at once.
// The input found is left open (inputFile) and measured (inputLength).
bool resolveInput();
// Why resolveInput found nothing: the system's error number for the name as typed.
int inputMissingReason();
SampleKind classifyInput();
void nameOutput();

// How a file that is sound in another form becomes one this program reads.
enum class Conversion : std::uint8_t {
    None,       // not a valid file of its kind: nothing to convert
    SoxWav,     // sox NAME -b 8 -e unsigned-integer NAME-8bit.wav
    SoxVoc,     // the same, to a VOC file
    FfmpegWav,  // ffmpeg -i NAME -c:a pcm_u8 NAME-8bit.wav (MP3, MP4: sox may not read them)
};

// Refuses the input before anything is written with code (14 or 15): the name, the
// reason in parentheses and, unless None, the command that makes an 8-bit copy of it
// on a line of its own under the message.
[[noreturn]] void refuseSampleFile(ErrorCode code, const char* reason, Conversion conversion);
