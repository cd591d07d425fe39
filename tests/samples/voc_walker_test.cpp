/*
 * Tests the VOC walker against files built in memory. The copy cases run through expectCopies,
 * which walks each input with VocWalker::run and compares the output byte for byte with the input
 * whose gated blocks have been passed through gated(). Broken files run in a child process through
 * expectErrorExit, which checks the exit code and that neither file has changed. The last two
 * tests cover probeVocRate and VocWalker::unsupportedSound, each on files stored under in() by
 * FilesMemory.
 */
#include "samples/voc_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_test_support.h"

namespace {

using VocWalkerTest = WalkerTest;

// Each case pairs an input with the output it must give. Only the samples of type-1 blocks, and of
// type-2 blocks that continue 8-bit sound or come before any sound block, are put through gated().
// Every other block appears in the expected output as it is in the input, and a terminator is
// added where the input lacks one.
std::vector<WalkCase> copyCases() {
    // 600 in-band samples with one spike at 250, so the gate leaves the block around the spike
    // alone and changes the rest.
    const std::string hiss = hissWithSpikes(600, {250});
    // 50,000 samples in two chunks, 32,768 and 17,232, each with its own block grid: the
    // spike at 32,868 spoils the second chunk's first block [32768, 32969), where one grid
    // over the whole block would have spoiled [32763, 32964) instead.
    const std::string long1 = hissWithSpikes(50000, {100, 32868});
    // Types 3 to 255, each holding 7 in-band bytes. The expected output is the input unchanged, so
    // none of these blocks may be gated, type 9 among them.
    std::string allTypes;
    for (int type = 3; type <= 255; ++type) allTypes += Voc::block(static_cast<std::uint8_t>(type), hissWithSpikes(7));
    // Seven bytes, so that with a data offset of 33 they exactly fill the space after the 26-byte
    // file header (26 + 7 = 33).
    const std::string gap = "\x01\x02\x03\x04\x05\x06\x07";
    // Type 9: 8000 Hz, 16 bits, mono, codec 4 (16-bit PCM), reserved; then samples that,
    // taken for 8-bit ones, would be gated.
    const std::string newSound =
        Voc::block(9, std::string("\x40\x1f\x00\x00\x10\x01\x04\x00\x00\x00\x00\x00", 12) + hiss);
    // Where an input has no terminator, or one cut short, the expected output ends with
    // Voc::terminator all the same.
    return {
        {"one sound block, then the terminator", Voc::header() + Voc::sound(long1) + Voc::terminator,
         Voc::header() + Voc::sound(gated(long1)) + Voc::terminator},
        {"no terminator: one is written", Voc::header() + Voc::sound(long1),
         Voc::header() + Voc::sound(gated(long1)) + Voc::terminator},
        {"a type-2 block continues plain samples", Voc::header() + Voc::sound(hiss) + Voc::block(2, hiss) + Voc::terminator,
         Voc::header() + Voc::sound(gated(hiss)) + Voc::block(2, gated(hiss)) + Voc::terminator},
        {"a type-2 block before any type 1 is plain", Voc::header() + Voc::block(2, hiss) + Voc::terminator,
         Voc::header() + Voc::block(2, gated(hiss)) + Voc::terminator},
        {"a type-2 block continuing a type 9 is copied as the type 9 is",
         Voc::header() + newSound + Voc::block(2, hiss) + Voc::block(5, "text\0") + Voc::block(2, hiss) +
             Voc::terminator,
         Voc::header() + newSound + Voc::block(2, hiss) + Voc::block(5, "text\0") + Voc::block(2, hiss) +
             Voc::terminator},
        {"a type 1 after a type 9 is what type-2 blocks continue",
         Voc::header() + newSound + Voc::sound(hiss) + Voc::block(2, hiss) + Voc::terminator,
         Voc::header() + newSound + Voc::sound(gated(hiss)) + Voc::block(2, gated(hiss)) + Voc::terminator},
        {"a type 9 after a type 1 is what type-2 blocks continue",
         Voc::header() + Voc::sound(hiss) + newSound + Voc::block(2, hiss) + Voc::terminator,
         Voc::header() + Voc::sound(gated(hiss)) + newSound + Voc::block(2, hiss) + Voc::terminator},
        {"every other type, 3 to 255, is copied as it is", Voc::header() + allTypes + Voc::terminator,
         Voc::header() + allTypes + Voc::terminator},
        {"blocks between sound blocks keep the grid at each block", Voc::header() + Voc::sound(hiss) + Voc::block(5, "text\0")
             + Voc::block(2, hiss) + Voc::terminator,
         Voc::header() + Voc::sound(gated(hiss)) + Voc::block(5, "text\0") + Voc::block(2, gated(hiss)) + Voc::terminator},
        {"what follows the terminator is dropped", Voc::header() + Voc::sound(hiss) + Voc::terminator + "trailing bytes",
         Voc::header() + Voc::sound(gated(hiss)) + Voc::terminator},
        {"a header cut short at the end is dropped", Voc::header() + Voc::sound(hiss) + std::string("\x02\x10", 2),
         Voc::header() + Voc::sound(gated(hiss)) + Voc::terminator},
        {"empty blocks", Voc::header() + Voc::block(2, "") + Voc::block(9, "") + Voc::terminator,
         Voc::header() + Voc::block(2, "") + Voc::block(9, "") + Voc::terminator},
        {"no blocks at all", Voc::header(), Voc::header() + Voc::terminator},
        {"bytes between header and data offset are kept", Voc::header(33) + gap + Voc::sound(hiss) + Voc::terminator,
         Voc::header(33) + gap + Voc::sound(gated(hiss)) + Voc::terminator},
    };
}

// expectCopies also checks outputWritten after every case, not just the bytes.
TEST_F(VocWalkerTest, CopiesBlocksAndGatesOnlySoundSamples) {
    expectCopies(copyCases(), SampleKind::Voc, VocWalker::run);
}

// 8,388,618 bytes: the top bit of the 24-bit length is set. The block goes over whole,
// gated chunk by chunk.
TEST_F(VocWalkerTest, LengthWithTheTopBitSetIsCopiedInFull) {
    // 0x800000 + 10 bytes make 256 whole 32,768-byte chunks and a 257th of 10 bytes. The spikes at
    // 5 and at 0x800000 + 3 fall in the first and in the last chunk, so both ends are checked.
    const std::string body = hissWithSpikes(0x800000 + 10, {5, 0x800000 + 3});
    prepare(Voc::header() + Voc::block(2, body) + Voc::terminator, SampleKind::Voc);
    VocWalker::run();
    EXPECT_TRUE(FilesMemory::contents(out()) == Voc::header() + Voc::block(2, gated(body)) + Voc::terminator);
}

// status is the exit code the walker must end with.
struct FailureCase {
    const char* what;
    std::string input;
    int status;
};

// Each failing file ends the run with its code, the output gone and the input as it was.
TEST_F(VocWalkerTest, RefusesBrokenFilesAndLeavesNoOutput) {
    const std::string hiss = hissWithSpikes(300);
    // Codes by case: 3 for packed sound and for type 2 continuing it. 4 for a declared length the
    // file cannot hold (301 declared, 300 present), a type 1 missing its time constant or packing
    // byte, and a data offset inside the 26-byte header or past the end. 5 for a header shorter
    // than 26 bytes.
    const FailureCase cases[] = {
        {"packed sound", Voc::header() + Voc::sound(hiss, 1) + Voc::terminator, 3},
        {"a type-2 block after packed sound", Voc::header() + Voc::sound(hiss) + Voc::sound(hiss, 2)
             + Voc::block(2, hiss) + Voc::terminator, 3},
        {"a block running past the end", Voc::header() + Voc::block(2, 301, hiss), 4},
        {"an unknown block running past the end", Voc::header() + Voc::block(200, 0xFFFFFF, hiss), 4},
        {"the time constant missing at the end", Voc::header() + Voc::block(1, 302, ""), 4},
        {"the packing missing at the end", Voc::header() + Voc::block(1, 302, "\xA6"), 4},
        {"a data offset inside the file header", Voc::header(20) + Voc::sound(hiss) + Voc::terminator, 4},
        {"a data offset past the end", Voc::header(4000) + Voc::sound(hiss) + Voc::terminator, 4},
        {"a file header cut short", Voc::header().substr(0, 22), 5},
    };
    // prepare resets inputKind, inputLength, outputWritten and changeCount before each case, so no
    // case depends on the one before it.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.input, SampleKind::Voc);
        // The child reports status 99 instead of the code if, after the exit's clean-up, in() or
        // out() holds anything other than what it held before the walk.
        expectErrorExit(VocWalker::run, c.status);
    }
}

// The rate comes from the time constant of the first type-1 block as 1,000,000 / (256 − TC). For
// example, TC 166 gives 1,000,000 / 90 = 11111, TC 0 gives 3906, TC 255 gives 1,000,000 and TC 131
// gives 8000. The result is 0 when no type-1 block comes before the terminator or the end, or when
// its time constant or a skip runs past the end.
TEST_F(VocWalkerTest, ProbesTheRateOfTheFirstSoundBlock) {
    struct Case {
        const char* what;
        std::string file;
        std::int32_t rate;
    };
    const std::string s = hissWithSpikes(20);
    const Case cases[] = {
        {"TC 166", Voc::header() + Voc::sound(s, 0, 166) + Voc::terminator, 11111},
        {"TC 0", Voc::header() + Voc::sound(s, 0, 0), 3906},
        {"TC 255", Voc::header() + Voc::sound(s, 0, 255), 1000000},
        {"after a text block", Voc::header() + Voc::block(5, "hello\0") + Voc::sound(s, 0, 131), 8000},
        {"packing is not looked at", Voc::header() + Voc::sound(s, 4, 131), 8000},
        {"behind a data offset of 30", Voc::header(30) + "gap!" + Voc::sound(s, 0, 131), 8000},
        {"no sound block", Voc::header() + Voc::block(2, s) + Voc::block(8, "1234") + Voc::terminator, 0},
        {"terminator first", Voc::header() + Voc::terminator + Voc::sound(s, 0, 131), 0},
        {"no TC behind the last header", Voc::header() + Voc::block(1, 10, ""), 0},
        {"a skip past the end", Voc::header() + Voc::block(7, 5000, "ab"), 0},
    };
    for (const Case& c : cases) {
        FilesMemory::store(in(), c.file);
        EXPECT_EQ(probeVocRate(in().c_str()), c.rate) << c.what;
    }
    // A reserved name holds no file, so opening it fails and the probe exits with code 2.
    FilesMemory::reserve("absent.voc");
    EXPECT_EXIT(probeVocRate("absent.voc"), ::testing::ExitedWithCode(2), "");
    // 25 bytes, one short of the file header, ends with code 5.
    FilesMemory::store(in(), Voc::header().substr(0, 25));
    EXPECT_EXIT(probeVocRate(in().c_str()), ::testing::ExitedWithCode(5), "");
}

// Which VOC files hold only sound the gate cannot take, by a walk of the block headers.
TEST_F(VocWalkerTest, TellsFilesOfSixteenBitOrCompressedSoundOnly) {
    struct Case {
        const char* what;
        std::string file;
        // The message unsupportedSound must write into its buffer when it reports the file.
        const char* kind;  // nullptr: processed as designed
    };
    const std::string s = hissWithSpikes(40);
    // Type-9 blocks made by Voc::newSound with rate, bits, channels, codec and samples: pcm16 uses
    // codec 4 at 16 bits, and pcm8 uses codec 0 at 8 bits.
    const std::string pcm16 = Voc::newSound(8000, 16, 1, 4, s);
    const std::string pcm8 = Voc::newSound(8000, 8, 1, 0, s);
    // The cases show the rule. A file is reported only when the sound blocks before its terminator
    // are all of one kind the gate cannot take. Any type 1, 8-bit type 9, or type 2 met first
    // makes the file mixed and not reported. Blocks after the terminator, a type 9 shorter than
    // its 12-byte header, and a cut file header count for nothing.
    const Case cases[] = {
        {"16-bit, continued in type-2 blocks (FFmpeg's)", Voc::header() + pcm16 + Voc::continuation(s) +
             Voc::continuation(s) + Voc::terminator, "VOC file with 16-bit samples"},
        {"16-bit, stray bytes after the last block (SoX's)", Voc::header() + pcm16 + Voc::terminator + "xyz",
         "VOC file with 16-bit samples"},
        {"16-bit, no terminator", Voc::header() + pcm16, "VOC file with 16-bit samples"},
        {"mu-law", Voc::header() + Voc::newSound(8000, 8, 1, 7, s) + Voc::terminator, "VOC file with mu-law sound"},
        {"4-bit ADPCM", Voc::header() + Voc::newSound(8000, 4, 1, 0x200, s), "VOC file with 4-bit ADPCM sound"},
        {"after text and silence", Voc::header() + Voc::text("hi") + Voc::silence(100, 131) + pcm16,
         "VOC file with 16-bit samples"},
        {"16-bit, then a type 1", Voc::header() + pcm16 + Voc::sound(s) + Voc::terminator, nullptr},
        {"a type 1, then 16-bit", Voc::header() + Voc::sound(s) + pcm16 + Voc::terminator, nullptr},
        {"8-bit type 9, then 16-bit", Voc::header() + pcm8 + pcm16 + Voc::terminator, nullptr},
        {"a type 2 before the 16-bit block continues 8-bit sound", Voc::header() + Voc::continuation(s) + pcm16,
         nullptr},
        {"no sound block", Voc::header() + Voc::text("hi") + Voc::terminator, nullptr},
        {"a type 9 shorter than its header is none", Voc::header() + Voc::block(9, "\x40\x1f\x00\x00\x10\x01\x04"),
         nullptr},
        {"16-bit only after the terminator", Voc::header() + Voc::sound(s) + Voc::terminator + pcm16, nullptr},
        {"a file header cut short", Voc::header().substr(0, 20), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesMemory::store(in(), c.file);
        // Zeroed, and compared only when a refusal is expected.
        char kind[64] = {};
        const Files::Handle file = Files::openRead(in().c_str());
        ASSERT_NE(file, Files::kNoHandle);
        // The length passed is the stored file's full size, so the walk covers every block header
        // up to the end.
        EXPECT_EQ(VocWalker::unsupportedSound(file, static_cast<std::int64_t>(c.file.size()), kind),
                  c.kind != nullptr);
        Files::close(file);
        if (c.kind != nullptr) {
            EXPECT_STREQ(kind, c.kind);
        }
    }
}

}  // namespace
