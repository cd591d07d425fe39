// Independent readers and writers agree: sox decodes the program's output of the demo
// sample to exactly the gate applied to the samples sox decodes from the input, and files
// that SoX and FFmpeg write come out with only their samples gated, readable by both.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sample_test_support.h"

namespace {

// What a shell command writes to its standard output; empty if it fails.
std::string outputOf(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
    return pclose(pipe) == 0 ? bytes : std::string();
}

// The samples sox reads from a sound file, as unsigned bytes in the file's channel order.
std::string soxSamples(const std::string& path) {
    return outputOf("sox -D '" + path + "' -t raw -e unsigned-integer -b 8 - 2>/dev/null");
}

std::string ffmpegSamples(const std::string& path) {
    return outputOf("ffmpeg -v error -i '" + path + "' -f u8 - 2>/dev/null");
}

bool installed(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(SoxCrossCheck, DecodesTheCleanDemoAsTheGateWouldHaveIt) {
    if (!installed("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string demo = KLARON_SOURCE_DIR "/demo/speech.voc";
    const std::string input = readFile(demo);
    // One sound block holding every sample: the gate's chunk grid starts at its first
    // sample (header 26, block header 4, TC and packing 2; terminator 1).
    ASSERT_GE(input.size(), 33u);
    ASSERT_EQ(input[26], 1);
    const std::size_t declared = Bytes::readLittle(input, 27, 3);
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

// 8-bit samples written as a file by a tool: the shell command that makes path from raw
// unsigned bytes at the rate and channel count.
struct Writer {
    const char* what;
    std::string (*command)(const std::string& raw, int rate, int channels, const std::string& path);
};

std::string rawInput(int rate, int channels) {
    return " -t raw -r " + std::to_string(rate) + " -e unsigned-integer -b 8 -c " + std::to_string(channels);
}

std::string ffmpegInput(const std::string& raw, int rate, int channels) {
    return "ffmpeg -v error -y -f u8 -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) + " -i '" +
           raw + "'";
}

const Writer kWavWriters[] = {
    {"SoX", [](const std::string& raw, int rate, int channels, const std::string& path) {
         return "sox" + rawInput(rate, channels) + " '" + raw + "' '" + path + "'";
     }},
    // With a LIST chunk naming the encoder before the data.
    {"FFmpeg", [](const std::string& raw, int rate, int channels, const std::string& path) {
         return ffmpegInput(raw, rate, channels) + " -c:a pcm_u8 '" + path + "'";
     }},
    // Into a pipe: the RIFF and data lengths are left at their placeholder, 0xFFFFFFFF.
    {"FFmpeg into a pipe", [](const std::string& raw, int rate, int channels, const std::string& path) {
         return ffmpegInput(raw, rate, channels) + " -c:a pcm_u8 -f wav pipe:1 > '" + path + "'";
     }},
};

RunResult clean(const TempDir& dir, const std::string& input, const std::string& output) {
    return runKlaron({input, output, "/noplay", "/nofancy", "/over"}, {.directory = dir.path()});
}

TEST(WavCrossCheck, ToolMadeFilesComeOutWithOnlyTheirSamplesGated) {
    if (!installed("sox") || !installed("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    for (const Writer& writer : kWavWriters) {
        for (int channels : {1, 2}) {
            for (int rate : {8000, 11025, 22050}) {
                SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(channels) + " channel(s) at " +
                             std::to_string(rate) + " Hz");
                const std::size_t n = static_cast<std::size_t>(rate / 4 * channels);
                const std::string samples = hissWithSpikes(n, {n / 5, n / 2, n - 3}, static_cast<unsigned>(rate));
                writeFile(dir / "raw.u8", samples);
                ASSERT_EQ(std::system(writer.command(dir / "raw.u8", rate, channels, dir / "in.wav").c_str()), 0);
                const std::string input = readFile(dir / "in.wav");
                ASSERT_EQ(Wav::read(input).dataLength, samples.size()) << "the tool wrote other samples";

                const RunResult run = clean(dir, "in.wav", "out.wav");
                ASSERT_EQ(run.status, 0) << run.output;
                EXPECT_TRUE(readFile(dir / "out.wav") == Wav::withGatedData(input)) << "more than the samples changed";
                EXPECT_TRUE(soxSamples(dir / "out.wav") == gated(samples)) << "sox decodes other samples";
                EXPECT_TRUE(ffmpegSamples(dir / "out.wav") == gated(samples)) << "ffmpeg decodes other samples";
                EXPECT_TRUE(gated(samples) != samples);
            }
        }
    }
}

// The hand-built files of every accepted form, cleaned by the program: both tools read each
// output, to exactly the gate applied to the samples of the input's data chunk.
TEST(WavCrossCheck, ToolsReadTheOutputOfEveryAcceptedForm) {
    if (!installed("sox") || !installed("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    for (const WalkCase& c : wavWalkCases()) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "in.wav", c.input);
        const RunResult run = clean(dir, "in.wav", "out.wav");
        ASSERT_EQ(run.status, 0) << run.output;
        const Wav::Read found = Wav::read(c.input);
        const std::size_t at = found.dataAt, length = found.dataLength;
        const std::string expected = gated(c.input.substr(at, length));
        EXPECT_TRUE(readFile(dir / "out.wav") == Wav::withGatedData(c.input)) << "more than the samples changed";
        EXPECT_TRUE(soxSamples(dir / "out.wav") == expected) << "sox decodes other samples";
        // FFmpeg takes the last data chunk it finds in the file, even one after the RIFF
        // chunk, where SoX takes the first. That other chunk must reach it as it was.
        if (c.input.rfind("data") == at - 8) {
            EXPECT_TRUE(ffmpegSamples(dir / "out.wav") == expected) << "ffmpeg decodes other samples";
        } else {
            EXPECT_TRUE(ffmpegSamples(dir / "out.wav") == ffmpegSamples(dir / "in.wav"))
                << "a later data chunk changed";
        }
    }
}

TEST(WavCrossCheck, ToolMadeFilesOfOtherSampleFormsAreRefused) {
    if (!installed("sox") || !installed("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
    const struct {
        const char* what;
        std::string convert;  // from raw.u8 to in.wav
        const char* reason;
    } cases[] = {
        {"16-bit", "sox" + rawInput(8000, 1) + " raw.u8 -b 16 in.wav", "16-bit samples"},
        {"32-bit float", ffmpegInput("raw.u8", 8000, 1) + " -c:a pcm_f32le in.wav", "32-bit float samples"},
        {"Microsoft ADPCM", ffmpegInput("raw.u8", 8000, 1) + " -c:a adpcm_ms in.wav", "compressed: format tag 2"},
        {"G.711 A-law", "sox" + rawInput(8000, 2) + " raw.u8 -e a-law in.wav", "compressed: format tag 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "raw.u8", hissWithSpikes(4000, {100}));
        ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + c.convert).c_str()), 0);
        const std::string input = readFile(dir / "in.wav");
        const RunResult run = clean(dir, "in.wav", "out.wav");
        EXPECT_EQ(run.status, 14);
        EXPECT_NE(run.output.find("Error #14: WAV file corrupt/unsupported format: IN.WAV (" + std::string(c.reason) +
                                  ")\nConvert it with: sox in.wav -b 8 -e unsigned-integer in-8bit.wav\n\n"
                                  "Type KLARON /? or see KLARON.DOC for more information\n"),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(exists(dir / "out.wav"));
        EXPECT_TRUE(readFile(dir / "in.wav") == input);
    }
}

// The same sound as 8-bit WAV and as VOC, both written by SoX: one sound block in the VOC,
// so its grid starts at the same sample as the WAV's data chunk.
TEST(WavCrossCheck, TheSameSoundAsWavAndAsVocGivesTheSameResult) {
    if (!installed("sox")) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const std::string samples = hissWithSpikes(40000, {500, 20000, 33000});
    writeFile(dir / "raw.u8", samples);
    for (const char* kind : {"wav", "voc"}) {
        const std::string command =
            "sox" + rawInput(8000, 1) + " '" + dir / "raw.u8" + "' '" + dir / "in." + kind + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const RunResult wav = clean(dir, "in.wav", "out.wav");
    const RunResult voc = clean(dir, "in.voc", "out.voc");
    ASSERT_EQ(wav.status, 0) << wav.output;
    ASSERT_EQ(voc.status, 0) << voc.output;
    const auto count = [](const std::string& output) {
        const std::size_t at = output.find("Reduction changes: ");
        return at == std::string::npos ? std::string("(none)") : output.substr(at, output.find(" samples", at) - at);
    };
    EXPECT_EQ(count(wav.output), count(voc.output));
    EXPECT_NE(count(wav.output), "Reduction changes: 0");
    EXPECT_TRUE(soxSamples(dir / "out.wav") == gated(samples));
    EXPECT_TRUE(soxSamples(dir / "out.voc") == gated(samples));
}

// FFmpeg writes 16-bit VOC files by default as a type-9 block followed by type-2 blocks:
// the continuation blocks hold 16-bit samples too, and must not be gated as 8-bit ones.
TEST(WavCrossCheck, FfmpegSixteenBitVocIsRefusedBeforeAnythingIsWritten) {
    if (!installed("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // Bytes in the hiss band: taken for 8-bit samples, nearly all of them would be gated.
    writeFile(dir / "raw.s16", hissWithSpikes(16000));
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && ffmpeg -v error -f s16le -ar 8000 -ac 1 -i raw.s16 "
                           "-c:a pcm_s16le in.voc").c_str()),
              0);
    const std::string input = readFile(dir / "in.voc");
    ASSERT_GT(input.size(), 30u);
    ASSERT_EQ(input[26], 9) << "FFmpeg no longer starts with a type-9 block";
    const std::size_t first = 30 + Bytes::readLittle(input, 27, 3);
    ASSERT_EQ(input.at(first), 2) << "FFmpeg no longer continues in type-2 blocks";

    // Copied, it would come out unchanged, "0 samples" changed: it is refused instead.
    const RunResult run = clean(dir, "in.voc", "out.voc");
    ASSERT_EQ(run.status, 15) << run.output;
    EXPECT_NE(run.output.find("Error #15: Not an 8-bit sample file: IN.VOC (VOC file with 16-bit samples)\n"
                              "Convert it with: sox in.voc -b 8 -e unsigned-integer in-8bit.voc\n\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(exists(dir / "out.voc"));
    EXPECT_TRUE(readFile(dir / "in.voc") == input);
}

}  // namespace
