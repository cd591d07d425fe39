// The whole run with playback, heard through the WAV capture: what was played, in which
// order, and what the keys do to it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "run_program.h"
#include "tests/samples/sample_test_support.h"

namespace {

// The sample bytes of a WAV capture, or "(none)" when no such file was written.
std::string heard(const std::string& path) {
    if (!exists(path)) return "(none)";
    std::string bytes = readFile(path);
    return bytes.size() < 44 ? "(short)" : Wav::read(bytes, true).data;
}

std::uint32_t wavRate(const std::string& path) { return Wav::read(readFile(path)).format.rate; }

// TC 131 plays at 8000 Hz.
constexpr std::uint8_t kTimeConstant = 131;
constexpr int kRate = 8000;

class PlaybackRun : public ::testing::Test {
protected:
    // An input VOC of the given length whose samples are hiss with loud stretches, so
    // that the gated output differs from it.
    void makeInput(double seconds) {
        auto n = static_cast<std::size_t>(seconds * kRate);
        samples = hissWithSpikes(n, {n / 8, n / 3, n / 2, 3 * n / 4});
        writeFile(dir / "in.voc", Voc::header() + Voc::sound(samples, 0, kTimeConstant) + Voc::terminator);
    }
    RunResult run(std::vector<std::string> arguments, RunOptions options = {}) {
        options.directory = dir.path();
        options.environment.push_back("KLARON_CAPTURE_WAV=" + (dir / "heard.wav"));
        return runKlaron(arguments, options);
    }
    std::string first() { return heard(dir / "heard.wav"); }
    std::string second() { return heard(dir / "heard-2.wav"); }

    TempDir dir;
    std::string samples;
};

TEST_F(PlaybackRun, PlaysTheInputThenTheGatedOutput) {
    makeInput(0.3);
    RunResult result = run({"in.voc", "out.voc"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(first() == samples);
    EXPECT_TRUE(second() == gated(samples));
    EXPECT_TRUE(gated(samples) != samples);
    EXPECT_EQ(wavRate(dir / "heard.wav"), static_cast<std::uint32_t>(kRate));
    EXPECT_NE(result.output.find("Playing input file: IN.VOC [100%] 00:00:00\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Playing output file: OUT.VOC [100%] 00:00:00\n"), std::string::npos);
}

TEST_F(PlaybackRun, PlayModesChooseTheFiles) {
    makeInput(0.2);
    struct Row {
        const char* option;
        bool input, output;
    } rows[] = {{"/noplay", false, false}, {"/playi", true, false}, {"/playo", false, true}, {"/playio", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        std::remove((dir / "heard.wav").c_str());
        std::remove((dir / "heard-2.wav").c_str());
        ASSERT_EQ(run({"in.voc", "out.voc", "/over", row.option}).status, 0);
        std::vector<std::string> expected;
        if (row.input) expected.push_back(samples);
        if (row.output) expected.push_back(gated(samples));
        expected.resize(2, "(none)");
        EXPECT_TRUE(first() == expected[0]);
        EXPECT_TRUE(second() == expected[1]);
    }
}

TEST_F(PlaybackRun, ScratchOutputIsPlayedAndThenDeleted) {
    makeInput(0.2);
    ASSERT_EQ(run({"in.voc"}).status, 0);
    EXPECT_TRUE(second() == gated(samples));
    EXPECT_FALSE(exists(dir / "(none)"));
}

TEST_F(PlaybackRun, WithoutProcessingAnExistingOutputIsStillPlayed) {
    makeInput(0.2);
    const std::string older = Voc::header() + Voc::sound(std::string(800, '\x50'), 0, kTimeConstant) + Voc::terminator;
    writeFile(dir / "old.voc", older);
    ASSERT_EQ(run({"in.voc", "old.voc", "/noprocess"}).status, 0);
    EXPECT_TRUE(first() == samples);
    EXPECT_TRUE(second() == std::string(800, '\x50'));
    EXPECT_EQ(readFile(dir / "old.voc"), older);
}

TEST_F(PlaybackRun, CardAndDriverFailuresEndTheRunWithTheirMessage) {
    makeInput(0.2);
    const std::string hint = "Type KLARON /? or see KLARON.DOC for more information\n";
    // No card at that port: error 12, and the output this run wrote goes with it.
    RunResult noCard = run({"in.voc", "out.voc", "/port=330"});
    EXPECT_EQ(noCard.status, 12);
    EXPECT_NE(noCard.output.find("\nError #12: Soundblaster not installed or wrong IO port\n\n" + hint),
              std::string::npos)
        << noCard.output;
    EXPECT_FALSE(exists(dir / "out.voc"));

    // Packed sound is a driver error after its playback: error 10. An output this run did
    // not write is left alone.
    const std::string packed = Voc::header() + Voc::sound(std::string(400, '\x50'), 1, kTimeConstant) + Voc::terminator;
    writeFile(dir / "packed.voc", packed);
    RunResult driverError = run({"in.voc", "packed.voc", "/noprocess"});
    EXPECT_EQ(driverError.status, 10);
    EXPECT_NE(driverError.output.find("\nError #10: Soundblaster playback error\n\n" + hint), std::string::npos)
        << driverError.output;
    EXPECT_EQ(readFile(dir / "packed.voc"), packed);
}

// A WAV file is played like a VOC, input then output: its data chunk's samples, at the rate
// and channel count of its fmt chunk; the chunks around the data are not heard.
TEST_F(PlaybackRun, WavInputAndOutputPlayTheirDataChunks) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        const std::size_t n = 3000 * static_cast<std::size_t>(channels);
        const std::string sound = hissWithSpikes(n, {n / 4, n / 2});
        const std::string file = Wav::riff(Wav::chunk("LIST", "INFOtools", 'x') +
                                           Wav::fmt(static_cast<std::uint16_t>(channels), 11025) +
                                           Wav::chunk("data", sound) + Wav::chunk("note", "after the data"));
        writeFile(dir / "in.wav", file);
        std::remove((dir / "heard.wav").c_str());
        std::remove((dir / "heard-2.wav").c_str());
        RunResult result = run({"in.wav", "out.wav", "/over"});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(first() == sound);
        EXPECT_TRUE(second() == gated(sound));
        EXPECT_TRUE(gated(sound) != sound);
        EXPECT_EQ(wavRate(dir / "heard.wav"), 11025u);
        EXPECT_EQ(readFile(dir / "heard-2.wav").at(22), static_cast<char>(channels));
        EXPECT_NE(result.output.find("Playing input file: IN.WAV [100%] 00:00:00\n"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Playing output file: OUT.WAV [100%] 00:00:00\n"), std::string::npos);
    }
}

// The card plays one or two channels: a WAV of more is refused before anything is
// written or played, not cleaned and then lost to a playback error.
TEST_F(PlaybackRun, AWavOfThreeChannelsIsRefusedBeforeAnythingIsWritten) {
    const std::string file = Wav::riff(Wav::fmt(3, 11025) + Wav::chunk("data", hissWithSpikes(9000, {3000})));
    writeFile(dir / "in.wav", file);
    RunResult result = run({"in.wav", "out.wav"});
    EXPECT_EQ(result.status, 14) << result.output;
    EXPECT_NE(result.output.find("Error #14: WAV file corrupt/unsupported format"), std::string::npos)
        << result.output;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.wav"}));
    EXPECT_EQ(readFile(dir / "in.wav"), file);
}

TEST_F(PlaybackRun, FlatFilesAreNeverPlayed) {
    writeFile(dir / "in.snd", std::string(32, 'h') + hissWithSpikes(4000));
    ASSERT_EQ(run({"in.snd", "out.snd"}).status, 0);
    EXPECT_EQ(first(), "(none)");
}

TEST_F(PlaybackRun, EnterSkipsToTheOutput) {
    makeInput(3.0);
    auto start = std::chrono::steady_clock::now();
    // Typed a moment in: a key waiting before processing would be taken by its ESC poll.
    RunResult result = run({"in.voc", "out.voc"}, {.typing = {{300, "\n"}}});
    ASSERT_EQ(result.status, 0);
    EXPECT_LT(first().size(), samples.size() / 2) << "the input stopped early";
    EXPECT_TRUE(second() == gated(samples)) << "the output played whole";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
}

TEST_F(PlaybackRun, EscDuringTheOutputAbortsSilentlyAndRemovesIt) {
    makeInput(3.0);
    // Enter ends the input at once; ESC, a moment into the output, ends the run.
    RunResult result = run({"in.voc", "out.voc"}, {.typing = {{300, "\n"}, {400, "\x1b"}}});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
    EXPECT_FALSE(exists(dir / "out.voc"));
    EXPECT_LT(second().size(), samples.size() / 2);
    EXPECT_EQ(readFile(dir / "in.voc").size(), 26 + 4 + 2 + samples.size() + 1);
}

// The closing figure of the input's playback line: "[P%] hh:mm:ss".
std::string closingTime(const std::string& output) {
    std::smatch match;
    std::regex line("Playing input file: IN.VOC (?:.*\\])? ?(\\d\\d:\\d\\d:\\d\\d)\n");
    return std::regex_search(output, match, line) ? match[1].str() : "(none)";
}

TEST_F(PlaybackRun, PausedTimeCountsNeitherForTheClockNorTheTimer) {
    makeInput(1.5);
    RunResult plain = run({"in.voc", "out.voc", "/over", "/playi"});
    RunResult paused = run({"in.voc", "out.voc", "/over", "/playi", "/time=1"},
                           {.typing = {{300, " "}, {2500, "x"}}});
    ASSERT_EQ(paused.status, 0);
    EXPECT_EQ(closingTime(paused.output), closingTime(plain.output)) << paused.output;
    EXPECT_EQ(first().size(), samples.size()) << "a pause loses nothing, and the 2.5 s pause is not timed";
    EXPECT_TRUE(first() == samples);
}

TEST_F(PlaybackRun, TimerZeroStopsEachFileJustAfterOneSecond) {
    makeInput(3.0);
    ASSERT_EQ(run({"in.voc", "out.voc", "/time=0"}).status, 0);
    for (const std::string& capture : {first(), second()}) {
        double seconds = static_cast<double>(capture.size()) / kRate;
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 1.5);
    }
}

}  // namespace
