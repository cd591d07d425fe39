// A disk that fails: the file service fails its Nth operation, for every N that a clean
// run makes (the temporary file's creation, its mode and its rename into place among
// them). Each run either completes with the right output or ends with one of the codes
// documented for file failures, leaving the output's name as it was and no temporary
// file; the input is never touched.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "base/error_exit.h"
#include "platform/process.h"
#include "sample_test_support.h"
#include "samples/output_file.h"
#include "tests/support/files_faults.h"

namespace {

class FileFaultsTest : public DiskWalkerTest {
protected:
    void SetUp() override {
        DiskWalkerTest::SetUp();
        settings.over = 1;
        settings.play = 0;
        settings.pause = 0;
    }

    void name(const std::string& input) {
        std::strcpy(inputPath, (dir / input).c_str());
        std::strcpy(outputPath, (dir / "clean").c_str());
        outputWritten = false;
        changeCount = 0;
    }

    // The whole job with operation n failing (0: none), in a child process; its status.
    int faultedRun(const std::string& input, long n) {
        int status = -1;
        name(input);
        EXPECT_EXIT(
            {
                FilesFaults::failCall(n);
                runJob();
                Process::exit(0);
            },
            [&status](int s) {
                status = s;
                return true;
            },
            "");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the output's name held before the run: empty for no file at all.
    void putBack(const std::string& output, const std::string& before) {
        std::remove((dir / output).c_str());
        if (!before.empty()) writeFile(dir / output, before);
    }

    void everyFault(const std::string& input, const std::string& content, const std::string& output,
                    const std::string& expected, const std::string& before = "") {
        writeFile(dir / input, content);
        // A clean run here, to count its file operations.
        putBack(output, before);
        name(input);
        FilesFaults::failCall(0);
        runJob();
        const long operations = FilesFaults::callsMade();
        const std::vector<FilesFaults::Call> calls = FilesFaults::callsSoFar();
        ASSERT_TRUE(readFile(dir / output) == expected) << "the clean run itself is wrong";
        const std::set<std::string> afterCleanRun = entries(dir.path());
        putBack(output, before);

        // Input not found, read error, write error.
        const std::set<int> documented = {2, 5, 6};
        std::set<int> seen;
        for (long n = 1; n <= operations; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations) + " fails");
            const int status = faultedRun(input, n);
            seen.insert(status);
            // Whatever fails on the way to the output (its temporary file, that file's
            // mode, a write, the close, the rename into place) is a write error.
            const FilesFaults::Call call = calls.at(static_cast<std::size_t>(n - 1));
            if (call == FilesFaults::Call::Create || call == FilesFaults::Call::Mode ||
                call == FilesFaults::Call::Write || call == FilesFaults::Call::Rename) {
                EXPECT_EQ(status, 6) << "call kind " << static_cast<int>(call);
            }
            if (status == 0) {
                EXPECT_TRUE(readFile(dir / output) == expected) << "completed with a wrong output";
            } else {
                EXPECT_TRUE(documented.count(status)) << "status " << status;
                if (before.empty()) {
                    EXPECT_FALSE(exists(dir / output)) << "status " << status;
                } else {
                    EXPECT_EQ(readFile(dir / output), before) << "status " << status;
                }
            }
            std::set<std::string> expectedNames = afterCleanRun;
            if (status != 0 && before.empty()) expectedNames.erase(output);
            EXPECT_EQ(entries(dir.path()), expectedNames) << "status " << status;
            EXPECT_TRUE(readFile(dir / input) == content);
            putBack(output, before);
        }
        // Every kind of failure was met along the way.
        EXPECT_TRUE(seen.count(5) && seen.count(6)) << "no read or no write failure seen";
    }
};

TEST_F(FileFaultsTest, FlatFile) {
    const std::string header = hissWithSpikes(32, {}, 5);
    const std::string samples = hissWithSpikes(70000, {10, 40000});
    everyFault("song.dat", header + samples, "clean.snd", header + gated(samples));
}

// Longer than two of the output's pieces: each piece is written while the next is read
// and gated, and a failing read, write or close of any of them is still told in order.
TEST_F(FileFaultsTest, FlatFileOfSeveralPieces) {
    const std::string header = hissWithSpikes(32, {}, 5);
    const std::string samples = hissWithSpikes(600000, {10, 300000, 599990});
    everyFault("song.dat", header + samples, "clean.snd", header + gated(samples));
}

// Replacing an earlier output adds setting its mode to the calls that may fail.
TEST_F(FileFaultsTest, FlatFileOverAnEarlierOutput) {
    const std::string header = hissWithSpikes(32, {}, 5);
    const std::string samples = hissWithSpikes(40000, {10, 30000});
    everyFault("song.dat", header + samples, "clean.snd", header + gated(samples), "an earlier output");
}

TEST_F(FileFaultsTest, MultiBlockVoc) {
    const std::string a = hissWithSpikes(40000, {7});
    const std::string b = hissWithSpikes(500, {}, 9);
    const std::string content = Voc::header(28) + "ab" + Voc::sound(a) + Voc::block(5, "text") +
                                Voc::block(2, b) + Voc::terminator;
    const std::string expected = Voc::header(28) + "ab" + Voc::sound(gated(a)) + Voc::block(5, "text") +
                                 Voc::block(2, gated(b)) + Voc::terminator;
    everyFault("song.voc", content, "clean.voc", expected);
}

// A block cut short, found while the last piece of the block before it may still be going
// out: a failed write of any piece before the cut is told first, as in a copy made one
// call at a time, which would have met it first. The first block ends where the output's
// second piece does, so that piece's write is the one under way.
TEST_F(FileFaultsTest, AFailedWriteIsToldBeforeACutBlockAfterIt) {
    const std::int64_t before = 26 + 4 + 2;  // the file header, the block's header, TC and packing
    const std::string start =
        Voc::header() + Voc::sound(hissWithSpikes(static_cast<std::size_t>(2 * OutputFile::kRoom - before), {10}));
    // Whole, the second block makes the same calls up to where the cut one ends.
    const std::string next = Voc::sound(hissWithSpikes(98, {}));
    writeFile(dir / "whole.voc", start + next + Voc::terminator);
    name("whole.voc");
    FilesFaults::failCall(0);
    runJob();
    const std::vector<FilesFaults::Call> calls = FilesFaults::callsSoFar();
    // The first block's two pieces; the last write is the close's, which the cut run
    // never reaches.
    std::vector<long> writes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == FilesFaults::Call::Write) writes.push_back(static_cast<long>(i) + 1);
    }
    ASSERT_EQ(writes.size(), 3u);
    writes.pop_back();

    // The second block ends after its time constant.
    writeFile(dir / "cut.voc", start + next.substr(0, 5));
    EXPECT_EQ(faultedRun("cut.voc", 0), 4);
    for (long n : writes) EXPECT_EQ(faultedRun("cut.voc", n), 6) << "operation " << n << " fails";
    EXPECT_FALSE(exists(dir / "clean.voc"));
}

TEST_F(FileFaultsTest, WavWithChunksAroundTheData) {
    const std::string samples = hissWithSpikes(40001, {7, 33000});
    const std::string before = Wav::fmt() + Wav::chunk("LIST", "INFOISFTtool");
    const std::string after = Wav::chunk("smpl", "loop", 'x');
    everyFault("song.wav", Wav::riff(before + Wav::chunk("data", samples) + after), "clean.wav",
               Wav::riff(before + Wav::chunk("data", gated(samples)) + after));
}

}  // namespace
