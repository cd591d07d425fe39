// Helpers for the sample-processing tests: Creative Voice Files and WAV files built byte by
// byte, sample data in and out of the hiss band, the output the gate should give, and a
// fixture that runs a walker in-process on files in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "control/command_line.h"
#include "control/program.h"
#include "control/settings.h"
#include "run_program.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "tests/samples/reference_gate.h"

namespace Voc {

// The 26-byte file header, the first block at dataOffset.
inline std::string header(std::uint16_t dataOffset = 26) {
    std::string h = "Creative Voice File\x1a";
    h += static_cast<char>(dataOffset & 0xFF);
    h += static_cast<char>(dataOffset >> 8);
    h += "\x0a\x01\x29\x11";  // version 1.10 and its check word
    return h;
}

// A block header declaring length bytes, followed by body (which may be shorter).
inline std::string block(std::uint8_t type, std::uint32_t length, const std::string& body) {
    std::string b(1, static_cast<char>(type));
    b += static_cast<char>(length & 0xFF);
    b += static_cast<char>((length >> 8) & 0xFF);
    b += static_cast<char>((length >> 16) & 0xFF);
    return b + body;
}

inline std::string block(std::uint8_t type, const std::string& body) {
    return block(type, static_cast<std::uint32_t>(body.size()), body);
}

// Type 1: time constant, packing, samples.
inline std::string sound(const std::string& samples, std::uint8_t packing = 0, std::uint8_t timeConstant = 166) {
    return block(1, std::string{static_cast<char>(timeConstant), static_cast<char>(packing)} + samples);
}

inline const std::string terminator(1, '\0');

}  // namespace Voc

namespace Wav {

inline std::string little(std::uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A chunk declaring length bytes, then body (which may be shorter) and, after a whole body
// of odd length, the pad byte given.
inline std::string chunk(const char* tag, std::uint32_t length, const std::string& body, char pad = '\0') {
    std::string c = std::string(tag, 4) + little(length, 4) + body;
    if (body.size() == length && length % 2 == 1) c += pad;
    return c;
}

inline std::string chunk(const char* tag, const std::string& body, char pad = '\0') {
    return chunk(tag, static_cast<std::uint32_t>(body.size()), body, pad);
}

// The fields of an fmt chunk: format tag, channels, rate, byte rate, block align, bits.
inline std::string formatFields(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                std::uint16_t blockAlign) {
    return little(tag, 2) + little(channels, 2) + little(rate, 4) + little(rate * blockAlign, 4) +
           little(blockAlign, 2) + little(bits, 2);
}

inline std::string fmt(std::uint16_t channels = 1, std::uint32_t rate = 8000, std::uint16_t bits = 8,
                       std::uint16_t tag = 1) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    return chunk("fmt ", formatFields(tag, channels, rate, bits, blockAlign));
}

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT as stored.
inline const std::string kPcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
inline const std::string kFloatGuid("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

// WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, sub-format.
inline std::string extensibleFmt(std::uint16_t channels, std::uint32_t rate, const std::string& subFormat = kPcmGuid,
                                 std::uint16_t bits = 8) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    return chunk("fmt ", formatFields(0xFFFE, channels, rate, bits, blockAlign) + little(22, 2) + little(bits, 2) +
                             little(channels == 2 ? 3 : 4, 4) + subFormat);
}

// "RIFF", the length (by default that of what follows), "WAVE", the chunks.
inline std::string riff(const std::string& chunks, std::int64_t length = -1) {
    const std::int64_t all = 4 + static_cast<std::int64_t>(chunks.size());
    const auto declared = static_cast<std::uint32_t>(length < 0 ? all : length);
    return "RIFF" + little(declared, 4) + "WAVE" + chunks;
}

inline std::string file(const std::string& samples, std::uint16_t channels = 1, std::uint32_t rate = 8000) {
    return riff(fmt(channels, rate) + chunk("data", samples));
}

// Where the first data chunk's samples are, read the plain way: offset and length as
// far as the file holds them; {0, 0} when there is none.
inline std::pair<std::size_t, std::size_t> dataOf(const std::string& bytes) {
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t length = static_cast<std::uint8_t>(bytes[at + 4]) |
                                   static_cast<std::uint8_t>(bytes[at + 5]) << 8 |
                                   static_cast<std::uint8_t>(bytes[at + 6]) << 16 |
                                   static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 7])) << 24;
        if (bytes.compare(at, 4, "data") == 0) return {at + 8, std::min(length, bytes.size() - at - 8)};
        at += 8 + length + length % 2;
    }
    return {0, 0};
}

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
    const auto [at, length] = dataOf(bytes);
    return bytes.replace(at, length, gated(bytes.substr(at, length)));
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

// A fresh directory, the factory settings with NR 100, plain display, nothing written yet.
// Everything the walkers read or set is put back afterwards.
class WalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = settings;
        savedClass = displayClass;
        settings = factorySettings;
        settings.nr = 0;  // as parseCommandLine leaves NR 100: nothing of a hiss block is kept
        displayClass = DisplayClass::Plain;
        changeCount = 0;
        outputWritten = false;
    }
    void TearDown() override {
        settings = saved;
        displayClass = savedClass;
        changeCount = 0;
        outputWritten = false;
        inputPath[0] = outputPath[0] = '\0';
    }

    // Names the input and output files of the next walk and writes the input.
    void prepare(const std::string& input, SampleKind kind = SampleKind::Header32) {
        writeFile(in(), input);
        std::strcpy(inputPath, in().c_str());
        std::strcpy(outputPath, out().c_str());
        inputKind = kind;
        inputLength = static_cast<std::int64_t>(input.size());
    }

    // Walks each case's input as the kind given and compares the output.
    void expectCopies(const std::vector<WalkCase>& cases, SampleKind kind, void (*walk)()) {
        for (const WalkCase& c : cases) {
            SCOPED_TRACE(c.what);
            prepare(c.input, kind);
            walk();
            EXPECT_TRUE(readFile(out()) == c.output) << "output differs";
            EXPECT_TRUE(outputWritten);
        }
    }

    std::string in() const { return dir / "in.dat"; }
    std::string out() const { return dir / "out.dat"; }

    TempDir dir;
    Settings saved{};
    DisplayClass savedClass{};
};
