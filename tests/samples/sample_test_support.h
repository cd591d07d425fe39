// Helpers for the sample-processing tests: sample data in and out of the hiss band, the
// output the gate should give, and a fixture that runs a walker in-process.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/job.h"
#include "base/settings.h"
#include "control/command_line.h"
#include "control/program.h"
#include "run_program.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "tests/support/files_memory.h"
#include "tests/support/program_state.h"
#include "tests/support/reference_gate.h"
#include "tests/support/voc_builder.h"
#include "tests/support/wav_builder.h"
#include "tests/support/wav_reader.h"

namespace Wav {

// The file with its data chunk's samples put through the gate, as the walker should leave it.
inline std::string withGatedData(std::string bytes);

}  // namespace Wav

// n samples inside the default band 118..138, with a sample of 200 at each of the given
// offsets (to spoil the block around it).
inline std::string hissWithSpikes(std::size_t n, std::initializer_list<std::size_t> spikes = {},
                                  unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(std::uniform_int_distribution<int>(118, 138)(random));
    for (std::size_t at : spikes) s[at] = static_cast<char>(200);
    return s;
}

// What the walkers make of sample data with the default settings: the gate applied to
// each 32768-byte chunk on its own, from the data's first byte.
inline std::string gated(std::string samples) {
    for (std::size_t at = 0; at < samples.size(); at += kChunkSize) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunkSize, samples.size() - at));
        ReferenceGate::process(reinterpret_cast<std::uint8_t*>(samples.data() + at), n, {118, 138, 0, 200});
    }
    return samples;
}

inline std::string Wav::withGatedData(std::string bytes) {
    const Read wav = read(bytes);
    return bytes.replace(wav.dataAt, wav.dataLength, gated(wav.data));
}

// A walk of input, and the output it must give byte for byte.
struct WalkCase {
    const char* what;
    std::string input;
    std::string output;
};

// WAV files of every accepted form, built by hand, and the walker's output of each.
inline std::vector<WalkCase> wavWalkCases() {
    const std::string hiss = hissWithSpikes(600, {250});
    const std::string odd = hissWithSpikes(301, {40});
    // 50,000 samples in two chunks counted from the first sample, as in a VOC block: the
    // spike at 32,868 spoils [32768, 32969) of the second chunk's grid. The odd LIST chunk
    // before the data puts its first sample at an odd offset, so a grid counted from the
    // file's start would spoil other blocks.
    const std::string long1 = hissWithSpikes(50000, {100, 32868});
    const std::string list = Wav::chunk("LIST", "INFOISFT\x05\x00\x00\x00tool\x00", 'p');
    const std::string unknown = Wav::chunk("smpl", hissWithSpikes(9, {}, 3), '\x7F');
    const std::string streamed = Wav::fmt() + Wav::chunk("data", 0xFFFFFFFF, hiss);
    return {
        {"mono", Wav::file(hiss), Wav::file(gated(hiss))},
        {"stereo: the interleaved stream is gated as it lies", Wav::file(hiss, 2, 22050),
         Wav::file(gated(hiss), 2, 22050)},
        {"WAVE_FORMAT_EXTENSIBLE with PCM samples", Wav::riff(Wav::extensibleFmt(2, 11025) + Wav::chunk("data", hiss)),
         Wav::riff(Wav::extensibleFmt(2, 11025) + Wav::chunk("data", gated(hiss)))},
        {"odd-length data keeps its pad byte as it is", Wav::riff(Wav::fmt() + Wav::chunk("data", odd, '\x81')),
         Wav::riff(Wav::fmt() + Wav::chunk("data", gated(odd), '\x81'))},
        {"chunks before and after the data, a second data chunk among them, are copied",
         Wav::riff(list + Wav::fmt() + unknown + Wav::chunk("data", long1) + list + Wav::chunk("data", hiss) +
                   Wav::fmt(1, 8000, 16)),
         Wav::riff(list + Wav::fmt() + unknown + Wav::chunk("data", gated(long1)) + list + Wav::chunk("data", hiss) +
                   Wav::fmt(1, 8000, 16))},
        {"data past the end, as streamed to a pipe, is taken to the end", Wav::riff(streamed, 0xFFFFFFFF),
         Wav::riff(Wav::fmt() + Wav::chunk("data", 0xFFFFFFFF, gated(hiss)), 0xFFFFFFFF)},
        {"a file cut inside its data", Wav::riff(Wav::fmt() + Wav::chunk("data", 900, hiss), 4 + 24 + 908),
         Wav::riff(Wav::fmt() + Wav::chunk("data", 900, gated(hiss)), 4 + 24 + 908)},
        {"bytes after the RIFF chunk belong to no chunk", Wav::file(hiss) + "data\x10\x00\x00\x00" + hiss,
         Wav::file(gated(hiss)) + "data\x10\x00\x00\x00" + hiss},
        {"the pad byte after the last chunk missing", Wav::riff(Wav::fmt() + Wav::chunk("data", odd).substr(0, 309)),
         Wav::riff(Wav::fmt() + Wav::chunk("data", gated(odd)).substr(0, 309))},
        {"an empty data chunk", Wav::file(""), Wav::file("")},
    };
}

// The factory settings with NR 100, plain display, nothing written yet; the input and
// the output are files held in memory.
class WalkerTest : public ProgramStateTest {
protected:
    void SetUp() override {
        ProgramStateTest::SetUp();
        settings.nr = 0;  // as parseCommandLine leaves NR 100: nothing of a hiss block is kept
    }

    // Names the input and output files of the next walk, the input holding these bytes
    // and no file under the output's name.
    void prepare(const std::string& input, SampleKind kind = SampleKind::Header32) {
        FilesMemory::store(in(), input);
        FilesMemory::reserve(out());
        std::strcpy(inputPath, in().c_str());
        std::strcpy(outputPath, out().c_str());
        inputKind = kind;
        inputLength = static_cast<std::int64_t>(input.size());
        outputWritten = false;
        changeCount = 0;
    }

    // Walks each case's input as the kind given and compares the output.
    void expectCopies(const std::vector<WalkCase>& cases, SampleKind kind, void (*walk)()) {
        for (const WalkCase& c : cases) {
            SCOPED_TRACE(c.what);
            prepare(c.input, kind);
            walk();
            EXPECT_TRUE(FilesMemory::contents(out()) == c.output) << "output differs";
            EXPECT_TRUE(outputWritten);
        }
    }

    // Runs walk in a child process, which must end by the error exit with status. There,
    // once the exit has cleaned up, the input must hold what it held and the output's
    // name what it held before (nothing: no file); else the child ends with status 99.
    static void expectErrorExit(void (*walk)(), int status) {
        exitInput = FilesMemory::contents(in());
        exitOutput = FilesMemory::contents(out());
        EXPECT_EXIT(
            {
                std::atexit(checkFilesAtExit);
                walk();
            },
            ::testing::ExitedWithCode(status), "");
    }

    static std::string in() { return "in.dat"; }
    static std::string out() { return "out.dat"; }

private:
    static void checkFilesAtExit() {
        if (FilesMemory::contents(in()) != exitInput || FilesMemory::contents(out()) != exitOutput) _exit(99);
    }
    static inline std::optional<std::string> exitInput, exitOutput;
};

// The same on disk, in a fresh directory: for what the names of files and the disk decide.
class DiskWalkerTest : public WalkerTest {
protected:
    TempDir dir;
};
