/*
 * Tests the WAV walker three ways. Full runs go through the shared WalkerTest fixture: the copy
 * cases come from wavWalkCases, and refused inputs must end WavWalker::run with error 14.
 * WavWalker::check is also called directly with a read callback over bytes in memory. That shows
 * what a run's exit code cannot: the refusal text, whether the file is convertible, the layout of
 * an accepted file and how a failing read is reported. Last, probeWavRate is asked for the rate of
 * files stored in the in-memory file service.
 */
#include "samples/wav_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sample_test_support.h"

namespace {

using WavWalkerTest = WalkerTest;

// The cases and the comparison of input with output live in the shared support; this test supplies
// only the WAV cases and the entry point.
TEST_F(WavWalkerTest, CopiesEveryChunkAndGatesOnlyTheSamples) {
    expectCopies(wavWalkCases(), SampleKind::Wav, WavWalker::run);
}

// Refused forms end the run with error 14 before anything is written: an older file under
// the output's name is left as it was.
TEST_F(WavWalkerTest, RefusesWhatItCannotCleanAndWritesNothing) {
    // The same 200 samples sit in one data chunk for every case, so each case differs from a good
    // file only in its fmt chunk or its framing.
    const std::string s = hissWithSpikes(200);
    const std::string data = Wav::chunk("data", s);
    // Each row is checked twice: through WavWalker::run for the exit code, and through check for
    // the refusal text and the convertible flag. In the row whose RIFF size is 4 + 24 + 100, the
    // RIFF chunk ends inside the data chunk. The data chunk's stated 500 bytes then run past it,
    // even though a trailer follows in the file.
    const struct {
        const char* what;
        std::string input;
        const char* reason;  // what the message says after the name
        bool convertible;    // a valid file: the message gives a conversion command
    } cases[] = {
        {"16-bit PCM", Wav::riff(Wav::fmt(1, 8000, 16) + data), "16-bit samples", true},
        {"32-bit float", Wav::riff(Wav::fmt(1, 8000, 32, 3) + data), "32-bit float samples", true},
        {"compressed (4-bit ADPCM)", Wav::riff(Wav::fmt(1, 8000, 4, 2) + data), "compressed: format tag 2", true},
        {"extensible float", Wav::riff(Wav::extensibleFmt(1, 8000, Wav::kFloatGuid, 32) + data), "32-bit float samples", true},
        {"extensible 16-bit PCM", Wav::riff(Wav::extensibleFmt(1, 8000, Wav::kPcmGuid, 16) + data), "16-bit samples", true},
        {"extensible cut to 16 bytes", Wav::riff(Wav::chunk("fmt ", Wav::extensibleFmt(1, 8000).substr(8, 16)) + data), "the fmt chunk is cut short", false},
        {"an fmt chunk shorter than its fields", Wav::riff(Wav::chunk("fmt ", Wav::fmt().substr(8, 14)) + data), "the fmt chunk is too short", false},
        {"a block align that is no frame of bytes",
         Wav::riff(Wav::chunk("fmt ", Wav::formatFields(1, 2, 8000, 8, 1)) + data), "a block size that does not fit 8-bit samples", false},
        {"no channels", Wav::riff(Wav::chunk("fmt ", Wav::formatFields(1, 0, 8000, 8, 0)) + data), "no channels", false},
        {"three channels, which the card cannot play", Wav::riff(Wav::fmt(3) + data), "3 channels (the card plays one or two)", false},
        {"extensible 5.1", Wav::riff(Wav::extensibleFmt(6, 8000) + data), "6 channels (the card plays one or two)", false},
        {"rate 0", Wav::riff(Wav::fmt(1, 0) + data), "an impossible sample rate", false},
        {"data before fmt", Wav::riff(data + Wav::fmt()), "no fmt chunk before the data", false},
        {"no fmt", Wav::riff(data), "no fmt chunk before the data", false},
        {"no data", Wav::riff(Wav::fmt() + Wav::chunk("LIST", "INFO")), "no data chunk", false},
        {"nothing after the RIFF header", Wav::riff(""), "no fmt chunk, no data chunk", false},
        {"a chunk before the data running past the end",
         Wav::riff(Wav::fmt() + Wav::chunk("LIST", 5000, "INFO") + data), "the LIST chunk is cut short", false},
        {"a chunk after the data running past the end",
         Wav::riff(Wav::fmt() + data + Wav::chunk("LIST", 5000, "INFO")), "the LIST chunk is cut short", false},
        {"a chunk header cut short", Wav::riff(Wav::fmt() + data + "LIS"), "a chunk header is cut short", false},
        {"data past the end of a RIFF chunk shorter than the file",
         Wav::riff(Wav::fmt() + Wav::chunk("data", 500, s), 4 + 24 + 100) + "trailer", "the data chunk is cut short", false},
        {"RIFF but not WAVE", "RIFF\x10\x00\x00\x00" "AVI " + Wav::fmt() + data, "not a RIFF WAVE file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.input, SampleKind::Wav);
        // The older file is stored before each run, so a run that wrote anything would replace it.
        FilesMemory::store(out(), "older");
        expectErrorExit(WavWalker::run, 14);
        // The reason the message gives, from the check itself.
        auto readString = [](void* source, std::int64_t offset, void* bytes, std::int64_t count) -> std::int64_t {
            // Gives as many bytes as the string holds from offset on and never fails. For a
            // 100-byte string, a read of 16 at offset 90 gives 10, and a read at offset 100 or
            // later gives 0.
            const auto& text = *static_cast<const std::string*>(source);
            const auto size = static_cast<std::int64_t>(text.size());
            const std::int64_t got = offset >= size ? 0 : std::min(count, size - offset);
            if (got > 0) std::memcpy(bytes, text.data() + offset, static_cast<std::size_t>(got));
            return got;
        };
        // A mutable copy, because the callback takes its source as a plain void pointer and c is
        // const.
        std::string source = c.input;
        WavLayout layout;
        EXPECT_EQ(WavWalker::check(readString, &source, static_cast<std::int64_t>(source.size()), layout),
                  WavCheck::Refused);
        EXPECT_STREQ(layout.refusal, c.reason);
        EXPECT_EQ(layout.convertible, c.convertible);
    }
}

// The check reads through its seam: a source in memory, which may fail.
struct Memory {
    std::string bytes;
    std::int64_t failAt = -1;  // a read reaching this offset fails
};

// A read fails with -1 when its end would pass failAt, even where that lies beyond the file's end;
// otherwise it behaves like the string reader above. With failAt 20, a read of 8 at offset 12 ends
// at 20 and succeeds, while a read of 9 there fails. A failAt of -1 never fails.
std::int64_t readMemory(void* source, std::int64_t offset, void* bytes, std::int64_t count) {
    const auto& memory = *static_cast<Memory*>(source);
    if (memory.failAt >= 0 && offset + count > memory.failAt) return -1;
    const auto size = static_cast<std::int64_t>(memory.bytes.size());
    const std::int64_t got = offset >= size ? 0 : std::min(count, size - offset);
    if (got > 0) std::memcpy(bytes, memory.bytes.data() + offset, static_cast<std::size_t>(got));
    return got;
}

TEST(WavCheck, FindsTheSamplesAndTheirFormat) {
    const std::string s = hissWithSpikes(101);
    // Expected starts count the bytes before the samples. 44 is the 12-byte RIFF header, a 24-byte
    // fmt chunk and the 8-byte data header. Behind a LIST chunk of 8 + 5 bytes padded to 14, an
    // extensible fmt chunk of 48 bytes puts the samples at 82. The streamed file states 0xFFFFFFFF
    // as both sizes, and the length found is still the 101 bytes the file holds.
    const struct {
        const char* what;
        std::string file;
        WavLayout layout;
    } cases[] = {
        {"plain", Wav::file(s, 1, 8000), {44, 101, 8000, 1}},
        {"extensible stereo behind a LIST",
         Wav::riff(Wav::chunk("LIST", "INFOx") + Wav::extensibleFmt(2, 22050) + Wav::chunk("data", s)),
         {12 + 14 + 48 + 8, 101, 22050, 2}},
        {"streamed: data to the end of the file",
         Wav::riff(Wav::fmt(1, 11025) + Wav::chunk("data", 0xFFFFFFFF, s), 0xFFFFFFFF), {44, 101, 11025, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Memory memory{c.file};
        WavLayout layout;
        // ASSERT, so a refused file ends the test before a layout that was never filled is
        // compared.
        ASSERT_EQ(WavWalker::check(readMemory, &memory, static_cast<std::int64_t>(c.file.size()), layout),
                  WavCheck::Accepted);
        EXPECT_EQ(layout.dataStart, c.layout.dataStart);
        EXPECT_EQ(layout.dataLength, c.layout.dataLength);
        EXPECT_EQ(layout.rate, c.layout.rate);
        EXPECT_EQ(layout.channels, c.layout.channels);
    }
}

TEST(WavCheck, AFailedReadIsNoVerdictOnTheFile) {
    const std::string file = Wav::riff(Wav::chunk("LIST", "INFO") + Wav::fmt() + Wav::chunk("data", "abc"));
    // Every offset is tried as the failing point. The bound 12 + 12 + 24 + 8 = 56 is the RIFF
    // header, the LIST chunk, the fmt chunk and the data header. A failure below 56 hits a read
    // the check needs, while from 56 on only the three sample bytes lie past it.
    for (std::int64_t failAt = 0; failAt < static_cast<std::int64_t>(file.size()); ++failAt) {
        Memory memory{file, failAt};
        WavLayout layout;
        const WavCheck verdict = WavWalker::check(readMemory, &memory, static_cast<std::int64_t>(file.size()), layout);
        // Reads before the data chunk's header are needed; its samples are never read.
        EXPECT_EQ(verdict, failAt < 12 + 12 + 24 + 8 ? WavCheck::ReadFailed : WavCheck::Accepted) << failAt;
    }
}

TEST_F(WavWalkerTest, ProbesTheRateOfTheFmtChunk) {
    // The first file gives 22050, and one whose fmt chunk says 16 bits gives 0 instead of a rate.
    // For "absent.wav", reserved but never stored, the probe exits with code 2, which EXPECT_EXIT
    // observes in a child process.
    FilesMemory::store(in(), Wav::file("abc", 2, 22050));
    EXPECT_EQ(probeWavRate(in().c_str()), 22050);
    FilesMemory::store(in(), Wav::riff(Wav::fmt(1, 44100, 16) + Wav::chunk("data", "abcd")));
    EXPECT_EQ(probeWavRate(in().c_str()), 0);
    FilesMemory::reserve("absent.wav");
    EXPECT_EXIT(probeWavRate("absent.wav"), ::testing::ExitedWithCode(2), "");
}

}  // namespace
