// The program run as a user runs it, in a fresh directory: naming, the overwrite
// question, the same-file refusal, progress figures and ESC.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sample_test_support.h"

namespace {

RunResult klaron(const TempDir& dir, std::vector<std::string> arguments, const std::string& keys = "") {
    arguments.push_back("/noplay");
    arguments.push_back("/nofancy");
    return runKlaron(arguments, {.keys = keys, .directory = dir.path()});
}

// Flat samples with no signature: a 32-byte-header file.
std::string flat(std::size_t n) { return hissWithSpikes(n, {0, n / 2}); }

std::string multiBlockVoc() {
    const std::string s = hissWithSpikes(1000);
    return Voc::header() + Voc::sound(s) + Voc::block(2, s) + Voc::block(2, s) + Voc::terminator;
}

// Piped, the figures follow each other; the last is blanked and the line ended.
TEST(ProcessingRun, ShowsProgressFigures) {
    struct Case {
        std::string content;
        const char* figures;
    };
    const Case cases[] = {
        {flat(100000), "[0%][32%][65%][98%][100%]"},
        {flat(32), "[100%]"},  // only the header: no chunk at all
        {flat(32 + 32768), "[0%][100%]"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "song.dat", c.content);
        RunResult r = klaron(dir, {"song.dat", "out"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("Processing output file: OUT.SND ") + c.figures + "      \n"
                                "Reduction changes: "),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(readFile(dir / "out.snd").size(), c.content.size());
    }
}

TEST(ProcessingRun, NamesTheOutput) {
    struct Case {
        std::string input, content, typed, shown, created;
    };
    const std::string voc = Voc::header() + Voc::sound(hissWithSpikes(100)) + Voc::terminator;
    const Case cases[] = {
        {"song.voc", voc, "clean", "CLEAN.VOC", "clean.voc"},
        {"song.voc", voc, "Clean.Wav", "CLEAN.WAV", "clean.wav"},
        {"song.snd", "SOUND" + flat(300), "clean", "CLEAN.SND", "clean.snd"},
        {"song.sou", flat(300), "clean", "CLEAN.SND", "clean.snd"},
        {"song", flat(300), "clean", "CLEAN.SND", "clean.snd"},
        {"song.wav", Wav::file(flat(300)), "clean", "CLEAN.WAV", "clean.wav"},
        {"song.snd", Wav::file(flat(300)), "clean", "CLEAN.WAV", "clean.wav"},
        // A dot anywhere, a directory's included, means no extension is added.
        {"song.voc", voc, "sub.d\\clean", "SUB.D\\CLEAN", "sub.d/clean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " from " + c.input);
        TempDir dir;
        mkdir((dir / "sub.d").c_str(), 0755);
        writeFile(dir / c.input, c.content);
        RunResult r = klaron(dir, {c.input, c.typed});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Processing output file: " + c.shown + " "), std::string::npos) << r.output;
        EXPECT_TRUE(exists(dir / c.created));
    }
}

TEST(ProcessingRun, AMissingInputIsNamedInUpperCase) {
    TempDir dir;
    RunResult r = klaron(dir, {"song.wav", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("Error #2: Input file not found: SONG.WAV (No such file or directory)\n"), std::string::npos) << r.output;
}

TEST(ProcessingRun, AsksBeforeOverwriting) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string keys;
        int status;
        const char* prompt;  // nullptr: no question
    };
    const Case cases[] = {
        {"y", {}, "y", 0, "Overwrite CLEAN.SND? (Y or [N]) y\n"},
        {"Y", {}, "Y", 0, "Overwrite CLEAN.SND? (Y or [N]) Y\n"},
        {"n", {}, "n", 4, "Overwrite CLEAN.SND? (Y or [N]) n\n"},
        {"Enter", {}, "\n", 4, "Overwrite CLEAN.SND? (Y or [N]) \n"},
        {"ESC", {}, "\x1b", 4, "Overwrite CLEAN.SND? (Y or [N]) \n"},
        {"no key at all", {}, "", 4, "Overwrite CLEAN.SND? (Y or [N]) \n"},
        {"/over", {"/over"}, "", 0, nullptr},
        {"/noprocess", {"/noprocess"}, "", 0, nullptr},
    };
    const std::string input = flat(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "song.dat", input);
        writeFile(dir / "clean.snd", "what was there before");
        std::vector<std::string> arguments{"song.dat", "clean"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult r = klaron(dir, arguments, c.keys);
        EXPECT_EQ(r.status, c.status) << r.output;
        const bool replaced = c.status == 0 && c.options != std::vector<std::string>{"/noprocess"};
        EXPECT_EQ(readFile(dir / "clean.snd") != "what was there before", replaced);
        if (c.prompt == nullptr) {
            EXPECT_EQ(r.output.find("Overwrite"), std::string::npos) << r.output;
        } else if (c.status == 4) {
            // Declining ends the run there, without a word more.
            const std::string prompt = c.prompt;
            EXPECT_EQ(r.output.substr(r.output.size() - std::min(r.output.size(), prompt.size())), prompt);
        } else {
            EXPECT_NE(r.output.find(c.prompt), std::string::npos) << r.output;
        }
        EXPECT_TRUE(readFile(dir / "song.dat") == input);
    }
}

// An output this user may write but not read is a file all the same: it is not
// overwritten unasked.
TEST(ProcessingRun, AsksBeforeOverwritingAnUnreadableOutput) {
    TempDir dir;
    writeFile(dir / "song.dat", flat(3000));
    writeFile(dir / "clean.snd", "what was there before");
    chmod(dir.path().c_str(), 0777);
    chmod((dir / "song.dat").c_str(), 0644);
    chmod((dir / "clean.snd").c_str(), 0222);
    // Permissions bind root only through another user.
    const int user = getuid() == 0 ? 65534 : -1;
    RunResult r = runKlaron({"song.dat", "clean", "/noplay", "/nofancy"},
                            {.keys = "n", .directory = dir.path(), .userId = user});
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.output.find("Overwrite CLEAN.SND? (Y or [N]) n\n"), std::string::npos) << r.output;
    chmod((dir / "clean.snd").c_str(), 0644);
    EXPECT_EQ(readFile(dir / "clean.snd"), "what was there before");
}

TEST(ProcessingRun, TheScratchOutputIsGoneAfterTheRun) {
    TempDir dir;
    writeFile(dir / "song.dat", flat(3000));
    RunResult r = klaron(dir, {"song.dat"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Processing output file: (NONE) "), std::string::npos) << r.output;
    EXPECT_FALSE(exists(dir / "(none)"));
}

// The output under another name of the input: refused, and neither file is touched.
TEST(ProcessingRun, RefusesTheInputUnderAnyName) {
    struct Case {
        const char* what;
        std::string typedInput, typedOutput;
    };
    const Case cases[] = {
        {"the same name", "song.voc", "song.voc"},
        {"the name the input resolved to", "song", "song"},
        {"another case", "song.voc", "Song.Voc"},
        {"./", "song.voc", "./song.voc"},
        {".\\", "song.voc", ".\\song.voc"},
        {"a path through the parent", "song.voc", "../here/song.voc"},
        {"a hard link", "song.voc", "hard.voc"},
        {"a symbolic link", "song.voc", "soft.voc"},
    };
    const std::string voc = multiBlockVoc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        const std::string here = top / "here";
        mkdir(here.c_str(), 0755);
        writeFile(here + "/song.voc", voc);
        ASSERT_EQ(link((here + "/song.voc").c_str(), (here + "/hard.voc").c_str()), 0);
        ASSERT_EQ(symlink("song.voc", (here + "/soft.voc").c_str()), 0);
        RunResult r = runKlaron({c.typedInput, c.typedOutput, "/noplay", "/nofancy", "/over"}, {.directory = here});
        EXPECT_EQ(r.status, 7) << r.output;
        EXPECT_NE(r.output.find("Error #7: Output file same as input file: SONG.VOC\n"), std::string::npos)
            << r.output;
        EXPECT_TRUE(readFile(here + "/song.voc") == voc);
        EXPECT_TRUE(exists(here + "/hard.voc") && exists(here + "/soft.voc"));
    }
}

// ESC is looked for before the first chunk of a flat file only, and before every block of
// a VOC file; any other key is dropped.
TEST(ProcessingRun, EscBeforeTheWorkBeginsAborts) {
    struct Case {
        const char* what;
        std::string name, content, keys;
        int status;
    };
    const Case cases[] = {
        {"flat file, ESC", "song.dat", flat(100000), "\x1b", 13},
        {"flat file, another key first", "song.dat", flat(100000), "a\x1b", 0},
        {"flat file of its header alone: no poll", "song.dat", flat(32), "\x1b", 0},
        {"VOC, ESC", "song.voc", multiBlockVoc(), "\x1b", 13},
        {"VOC, ESC at the second block", "song.voc", multiBlockVoc(), "a\x1b", 13},
        {"VOC, ESC after the last block", "song.voc", multiBlockVoc(), "abc\x1b", 13},
        {"VOC, no ESC", "song.voc", multiBlockVoc(), "abcd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / c.name, c.content);
        RunResult r = klaron(dir, {c.name, "out"}, c.keys);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(exists(dir / "out.snd") || exists(dir / "out.voc"), c.status == 0);
        EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
        EXPECT_TRUE(readFile(dir / c.name) == c.content);
    }
}

// A big flat file (32-byte header) and what a run makes of it, once per test program.
struct BigInput {
    std::string content, result;
};
const BigInput& bigInput() {
    static const BigInput big = [] {
        constexpr std::size_t kSize = 48 << 20;
        std::string samples = hissWithSpikes(kSize - 32);
        for (std::size_t at = 0; at < samples.size(); at += 4099) samples[at] = static_cast<char>(at & 0xFF);
        const std::string header(32, 'h');
        return BigInput{header + samples, header + gated(samples)};
    }();
    return big;
}

// Where no new file may be made beside it, a writable output is written in place; an
// output this user may not write is refused, though the directory would let a rename
// replace it.
TEST(ProcessingRun, PermissionsOfTheOutputAndItsDirectory) {
    struct Case {
        const char* what;
        mode_t directoryMode, outputMode;
        int status;
    };
    const Case cases[] = {
        {"a directory that takes no new file", 0555, 0666, 0},
        {"a read-only output", 0777, 0444, 6},
    };
    const std::string samples = hissWithSpikes(50000, {10});
    const std::string header(32, 'h');
    // Permissions bind root only through another user.
    const int user = getuid() == 0 ? 65534 : -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "in.snd", header + samples);
        writeFile(dir / "out.snd", "before");
        chmod((dir / "in.snd").c_str(), 0644);
        chmod((dir / "out.snd").c_str(), c.outputMode);
        chmod(dir.path().c_str(), c.directoryMode);
        RunResult r = runKlaron({"in.snd", "out", "/noplay", "/nofancy", "/over"},
                                {.directory = dir.path(), .userId = user});
        chmod(dir.path().c_str(), 0755);
        chmod((dir / "out.snd").c_str(), 0644);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(readFile(dir / "out.snd") == (c.status == 0 ? header + gated(samples) : "before"));
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.snd", "out.snd"}));
    }
}

// The cases that ended runs badly: a pipe as the output, closed standard descriptors,
// names that end in a separator. Each row lists what the directory holds afterwards.
TEST(ProcessingRun, HardCasesEndToEnd) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<int> closed;
        int signal;  // sent after half a second
        int status;  // or the signal that ends the run
        std::set<std::string> left;
    };
    const std::set<std::string> before{"in.snd", "adir", "o.fifo"};
    auto plus = [&before](const std::string& name) {
        std::set<std::string> names = before;
        names.insert(name);
        return names;
    };
    const Case cases[] = {
        // Its open blocks until a reader comes; every signal still ends the run.
        {"a FIFO without a reader, SIGINT", {"in.snd", "o.fifo", "/over"}, {}, SIGINT, SIGINT, before},
        {"a FIFO without a reader, SIGTERM", {"in.snd", "o.fifo", "/over"}, {}, SIGTERM, SIGTERM, before},
        {"a FIFO without a reader, SIGHUP", {"in.snd", "o.fifo", "/over"}, {}, SIGHUP, SIGHUP, before},
        // The input would otherwise be read as keys: its ESC bytes would abort the run.
        {"standard input closed", {"in.snd", "out"}, {0}, 0, 0, plus("out.snd")},
        {"standard output closed", {"in.snd", "out"}, {1}, 0, 0, plus("out.snd")},
        {"standard error closed", {"in.snd", "out"}, {2}, 0, 0, plus("out.snd")},
        {"all three closed", {"in.snd", "out"}, {0, 1, 2}, 0, 0, plus("out.snd")},
        {"input ending in /", {"adir/", "out"}, {}, 0, 5, before},
        {"input ending in \\", {"adir\\", "out"}, {}, 0, 5, before},
        {"output ending in /", {"in.snd", "adir/"}, {}, 0, 6, before},
        {"output ending in \\", {"in.snd", "adir\\"}, {}, 0, 6, before},
        {"new output ending in /", {"in.snd", "new/"}, {}, 0, 6, before},
    };
    const std::string samples = hissWithSpikes(200000, {10, 150000});
    const std::string input = std::string(32, '\x1b') + samples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "in.snd", input);
        mkdir((dir / "adir").c_str(), 0755);
        ASSERT_EQ(mkfifo((dir / "o.fifo").c_str(), 0644), 0);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"/noplay", "/nofancy"});
        RunResult r = runKlaron(arguments, {.directory = dir.path(),
                                            .signal = c.signal,
                                            .signalAfterMs = 500,
                                            .closed = c.closed});
        if (c.signal != 0) {
            EXPECT_EQ(r.signal, c.signal) << r.output;
        } else {
            EXPECT_EQ(r.status, c.status) << r.output;
        }
        EXPECT_EQ(entries(dir.path()), c.left);
        EXPECT_TRUE(readFile(dir / "in.snd") == input);
        if (c.left.count("out.snd")) {
            EXPECT_TRUE(readFile(dir / "out.snd") == std::string(32, '\x1b') + gated(samples));
        }
        if (c.status == 5 && c.signal == 0) {
            EXPECT_NE(r.output.find("(a directory: the input must be a regular file"), std::string::npos) << r.output;
        }
        if (c.status == 6) {
            EXPECT_NE(r.output.find("Error #6: File write error"), std::string::npos) << r.output;
        }
    }
}

// Killed at any moment, a run leaves under the output's name what was there before or
// the complete result, never part of one; at most a hidden temporary file beside it.
TEST(ProcessingRun, KilledAtRandomMomentsNeverLeavesAPartialOutput) {
    TempDir dir;
    const BigInput& big = bigInput();
    writeFile(dir / "in.snd", big.content);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(klaron(dir, {"in.snd", "out", "/over"}).status, 0);
    const auto cleanMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(readFile(dir / "out.snd") == big.result);

    std::mt19937 random(std::random_device{}());
    int old = 0, complete = 0;
    for (int trial = 0; trial < 20; ++trial) {
        writeFile(dir / "out.snd", "the output of an earlier run");
        const int moment = std::uniform_int_distribution<int>(0, static_cast<int>(cleanMs * 6 / 5))(random);
        SCOPED_TRACE("killed after " + std::to_string(moment) + " ms of a " + std::to_string(cleanMs) + " ms run");
        RunResult r = runKlaron({"in.snd", "out", "/noplay", "/nofancy", "/over"},
                                {.directory = dir.path(), .signal = SIGKILL, .signalAfterMs = moment});
        const std::string now = readFile(dir / "out.snd");
        old += now == "the output of an earlier run";
        complete += now == big.result;
        EXPECT_TRUE(now == "the output of an earlier run" || now == big.result) << now.size() << " bytes";
        for (const std::string& name : entries(dir.path())) {
            if (name == "in.snd" || name == "out.snd") continue;
            EXPECT_EQ(name.rfind(".klaron-", 0), 0u) << name;
            std::filesystem::remove(dir / name);
        }
    }
    std::printf("20 kills: %d left the old output, %d the complete result (clean run %lld ms)\n", old, complete,
                static_cast<long long>(cleanMs));
    EXPECT_GT(old, 0) << "no kill came before the output was complete";
}

// Two runs on one output, the first interrupted after the second has finished: the
// second's result stands. The first is stopped early in its run while the second runs
// whole, then interrupted. (Stopped late, it could, once continued, put its own output in
// place before its signal thread ran, and then remove it as the file this run put there.)
TEST(ProcessingRun, ConcurrentRunsOnOneOutputKeepTheCompletedResult) {
    TempDir dir;
    const BigInput& big = bigInput();
    writeFile(dir / "in.snd", big.content);
    std::mt19937 random(std::random_device{}());
    int interrupted = 0;
    for (int round = 0; round < 20; ++round) {
        const int stopAfter = std::uniform_int_distribution<int>(3, 12)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", first run stopped after " + std::to_string(stopAfter) + " ms");
        std::filesystem::remove(dir / "out.snd");
        std::atomic<pid_t> pid{0};
        RunResult first;
        std::thread firstRun([&] {
            first = runKlaron({"in.snd", "out", "/noplay", "/nofancy", "/over"}, {.directory = dir.path(), .pid = &pid});
        });
        while (pid.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfter));
        kill(pid.load(), SIGSTOP);
        const RunResult second = klaron(dir, {"in.snd", "out", "/over"});
        kill(pid.load(), SIGINT);
        kill(pid.load(), SIGCONT);
        firstRun.join();
        interrupted += first.signal == SIGINT;
        EXPECT_TRUE(first.signal == SIGINT || first.status == 0) << first.output;
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_TRUE(readFile(dir / "out.snd") == big.result);
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.snd", "out.snd"}));
    }
    EXPECT_GT(interrupted, 0) << "the first run was never interrupted";
}

}  // namespace
