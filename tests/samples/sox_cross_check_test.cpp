// An independent reader agrees: sox decodes the program's output of the demo sample to
// exactly the gate applied to the samples sox decodes from the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sample_test_support.h"

namespace {

// The samples sox reads from a sound file, as unsigned bytes; empty if it fails.
std::string soxSamples(const std::string& path) {
    const std::string command = "sox -D '" + path + "' -t raw -e unsigned-integer -b 8 -c 1 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string samples;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) samples.append(buffer, n);
    return pclose(pipe) == 0 ? samples : std::string();
}

TEST(SoxCrossCheck, DecodesTheCleanDemoAsTheGateWouldHaveIt) {
    if (std::system("command -v sox > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const std::string demo = KLARON_SOURCE_DIR "/demo/speech.voc";
    const std::string input = readFile(demo);
    // One sound block holding every sample: the gate's chunk grid starts at its first
    // sample (header 26, block header 4, TC and packing 2; terminator 1).
    ASSERT_GE(input.size(), 33u);
    ASSERT_EQ(input[26], 1);
    const std::size_t declared = static_cast<unsigned char>(input[27]) | static_cast<unsigned char>(input[28]) << 8 |
                                 static_cast<std::size_t>(static_cast<unsigned char>(input[29])) << 16;
    ASSERT_EQ(declared + 26 + 4 + 1, input.size()) << "the demo is no longer one sound block";

    TempDir dir;
    RunResult run = runKlaron({demo, dir / "clean.voc", "/noplay", "/nofancy"});
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string before = soxSamples(demo);
    const std::string after = soxSamples(dir / "clean.voc");
    ASSERT_EQ(before.size(), declared - 2);
    EXPECT_TRUE(after == gated(before)) << "sox decodes " << after.size() << " samples that differ";
    // The demo is meant to show the gate at work: a good share of it is hiss.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) changed += before[i] != after[i];
    EXPECT_GT(changed, before.size() / 4);
}

}  // namespace
