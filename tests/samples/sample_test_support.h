// Helpers for the sample-processing tests: Creative Voice Files built byte by byte, sample
// data in and out of the hiss band, the output the gate should give, and a fixture that
// runs a walker in-process on files in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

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

    std::string in() const { return dir / "in.dat"; }
    std::string out() const { return dir / "out.dat"; }

    TempDir dir;
    Settings saved{};
    DisplayClass savedClass{};
};
