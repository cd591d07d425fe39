#include "samples/headered_walker.h"

#include <gtest/gtest.h>

#include <string>

#include "sample_test_support.h"
#include "screen/status_screen.h"
#include "tests/screen/fake_screen.h"

namespace {

using HeaderedWalkerTest = WalkerTest;

TEST(HeaderSize, ByKind) {
    EXPECT_EQ(headerSize(SampleKind::Raw), 0);
    EXPECT_EQ(headerSize(SampleKind::Header32), 32);
    EXPECT_EQ(headerSize(SampleKind::SoundHeader), 126);
}

struct CopyCase {
    const char* what;
    SampleKind kind;
    std::string input;
    std::string output;
};

TEST_F(HeaderedWalkerTest, CopiesTheHeaderAndGatesTheRestChunkByChunk) {
    // Header bytes inside the band would be changed if they were gated.
    const std::string header32 = hissWithSpikes(32, {}, 2);
    const std::string header126 = "SOUND" + hissWithSpikes(121, {}, 3);
    // 99,968 samples after the header: chunks of 32,768 (three) and 1,664, each gated
    // with its own grid; the spikes sit where one grid over the whole file would differ.
    const std::string samples = hissWithSpikes(99968, {300, 32768 + 10, 65536 + 150, 98304 + 7});
    const CopyCase cases[] = {
        {"32-byte header, 100,000 bytes", SampleKind::Header32, header32 + samples, header32 + gated(samples)},
        {"SOUND header of 126 bytes", SampleKind::SoundHeader, header126 + samples, header126 + gated(samples)},
        {"no header", SampleKind::Raw, samples, gated(samples)},
        {"only the header", SampleKind::Header32, header32, header32},
        {"an empty file without header", SampleKind::Raw, "", ""},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.input, c.kind);
        HeaderedWalker::run();
        EXPECT_TRUE(FilesMemory::contents(out()) == c.output) << "output differs";
        EXPECT_TRUE(outputWritten);
    }
}

// On the panel: the bar instead of figures, and the gate's count beside it.
TEST_F(HeaderedWalkerTest, FillsTheBarOnThePanel) {
    std::string fullBar;
    {
        FakeScreen reference(TerminalColours::Palette256);
        StatusScreen::drawBar(100);
        fullBar = FakeScreen::codes(51, 3, 28);
        ASSERT_NE(fullBar, std::string(28, ' '));
    }
    FakeScreen screen(TerminalColours::Palette256);
    ASSERT_TRUE(fullScreen());
    prepare(hissWithSpikes(32, {}, 2) + hissWithSpikes(99968));
    HeaderedWalker::run();
    EXPECT_EQ(FakeScreen::codes(51, 3, 28), fullBar);
    EXPECT_EQ(FakeScreen::codes(42, 4, 29), "Changes: 99968 samples  [99%]");
}

TEST_F(HeaderedWalkerTest, RefusesAFileShorterThanItsHeader) {
    for (SampleKind kind : {SampleKind::Header32, SampleKind::SoundHeader}) {
        const std::string input = hissWithSpikes(static_cast<std::size_t>(headerSize(kind)) - 1);
        prepare(input, kind);
        expectErrorExit(HeaderedWalker::run, 5);
    }
}

// On disk: a directory that is not there.
TEST_F(HeaderedWalkerTest, ReportsAnOutputThatCannotBeCreated) {
    TempDir dir;
    prepare(hissWithSpikes(100));
    std::strcpy(outputPath, (dir / "no-such-directory/out.dat").c_str());
    EXPECT_EXIT(HeaderedWalker::run(), ::testing::ExitedWithCode(6), "");
}

}  // namespace
