#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "run_program.h"

namespace {

// Each test saves into its own copy of the program, never into the one under test.
class DefaultsStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(KLARON_BINARY, program());
        chmod(dir.path().c_str(), 0755);
        char real[PATH_MAX];
        ASSERT_NE(realpath(program().c_str(), real), nullptr);
        realProgram = real;
        original = readFile(program());
    }
    std::string program() const { return dir / "klaron"; }
    RunResult run(std::vector<std::string> arguments, int userId = -1) {
        return runKlaron(arguments, {.directory = dir.path(), .program = program(), .userId = userId});
    }
    std::string usageLine(const std::string& label) {
        std::string usage = run({}).output;
        std::size_t at = usage.find(label);
        return at == std::string::npos ? "" : usage.substr(at, usage.find('\n', at) - at);
    }
    int bytesChanged() {
        std::string now = readFile(program());
        EXPECT_EQ(now.size(), original.size());
        int changed = 0;
        for (std::size_t i = 0; i < std::min(now.size(), original.size()); ++i) changed += now[i] != original[i];
        return changed;
    }
    bool onlyProgramInDirectory() {
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
        return entries == 1;
    }

    TempDir dir;
    std::string realProgram;
    std::string original;
};

TEST_F(DefaultsStore, SaveWithoutInputEndsWithStatus2AndTheNextStartLoadsIt) {
    RunResult result = run({"/nr=40", "/SAVE"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "Saving new defaults to " + realProgram + "\n");
    EXPECT_GE(bytesChanged(), 1);
    EXPECT_LE(bytesChanged(), 18);
    EXPECT_TRUE(onlyProgramInDirectory());
    EXPECT_EQ(usageLine("/NR=#"), "/NR=#            Noise reduction level               40 percent");
    // The program file keeps its mode, so it still runs.
    struct stat info;
    ASSERT_EQ(stat(program().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(DefaultsStore, SaveAndResetFormsAndTheirOrder) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
        const char* expectedNr;  // on the next start
    } rows[] = {
        {{"/s", "/nr=30"}, 2, "30 percent"},
        {{"/size", "/nr=20"}, 2, "20 percent"},  // "/size" without "=" is a save
        {{"/reset"}, 2, "100 percent"},
        {{"/nr=10", "/save"}, 2, "10 percent"},
        {{"/range"}, 2, "100 percent"},  // "/range" without "=" is a reset
        {{"/reset", "/nr=50"}, 2, "50 percent"},
        {{"/nr=50", "/r"}, 2, "100 percent"},
        {{"/nr=60", "/s", "/?"}, 0, "60 percent"},  // saved first, then the usage screen
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        EXPECT_EQ(run(row.arguments).status, row.status);
        EXPECT_NE(usageLine("/NR=#").find(row.expectedNr), std::string::npos);
    }
    run({"/reset"});
    EXPECT_EQ(bytesChanged(), 0) << "a reset brings back the factory bytes";
}

TEST_F(DefaultsStore, InvalidCommandLineNeverReachesTheProgramFile) {
    EXPECT_EQ(run({"/nr=101", "/save"}).status, 8);
    EXPECT_EQ(run({"/save", "/bad"}).status, 1);
    EXPECT_EQ(bytesChanged(), 0);
}

TEST_F(DefaultsStore, ProgramFileThatCannotBeReplacedIsError9AndStaysAsItWas) {
    if (geteuid() != 0) {
        chmod(program().c_str(), 0555);  // read-only, like a DOS read-only file
        RunResult result = run({"/nr=40", "/save"});
        EXPECT_EQ(result.status, 9);
        EXPECT_EQ(result.output, "\nError #9: Cannot access program file: " + realProgram +
                                     " (Permission denied)\n\nType KLARON /? or see KLARON.DOC for more information\n");
        EXPECT_EQ(bytesChanged(), 0);
        EXPECT_TRUE(onlyProgramInDirectory());
        return;
    }
    const int nobody = 65534;
    // A file this user may not write, though root's directory would not matter to the rename.
    RunResult result = run({"/nr=40", "/save"}, nobody);
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.output, "\nError #9: Cannot access program file: " + realProgram +
                                 " (Permission denied)\n\nType KLARON /? or see KLARON.DOC for more information\n");
    EXPECT_EQ(bytesChanged(), 0);
    // A writable file in a directory where no copy can be made.
    chmod(program().c_str(), 0777);
    result = run({"/nr=40", "/save"}, nobody);
    EXPECT_EQ(result.status, 9);
    // With the system's reason, whichever call refused.
    EXPECT_NE(result.output.find(realProgram + " ("), std::string::npos) << result.output;
    EXPECT_EQ(bytesChanged(), 0);
    EXPECT_TRUE(onlyProgramInDirectory());
}

TEST_F(DefaultsStore, KilledSaveLeavesTheOldOrTheNewProgramFile) {
    ASSERT_EQ(run({"/nr=40", "/save"}).status, 2);
    const std::string saved = readFile(program());
    run({"/reset"});
    for (int attempt = 0; attempt < 25; ++attempt) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(program().c_str(), program().c_str(), "/nr=40", "/save", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 * attempt));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string now = readFile(program());
        EXPECT_TRUE(now == original || now == saved) << "attempt " << attempt;
        run({"/reset"});
    }
}

// Eight saves at once, twenty times: each succeeds in its turn, even one whose program
// file another save has already replaced; one of them stands, and no copy is left.
TEST_F(DefaultsStore, ConcurrentSavesAllSucceedOneAfterAnother) {
    constexpr int kRuns = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::thread> runs;
        RunResult results[kRuns];
        for (int i = 0; i < kRuns; ++i) {
            runs.emplace_back([&, i] { results[i] = run({"/nr=" + std::to_string(10 * (i + 1)), "/save"}); });
        }
        for (std::thread& t : runs) t.join();
        for (const RunResult& result : results) {
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.output, "Saving new defaults to " + realProgram + "\n");
        }
        EXPECT_TRUE(onlyProgramInDirectory());
        EXPECT_LE(bytesChanged(), 18);
        const std::string nr = usageLine("/NR=#");
        bool one = false;
        for (int i = 0; i < kRuns; ++i) one |= nr.find(" " + std::to_string(10 * (i + 1)) + " percent") != std::string::npos;
        EXPECT_TRUE(one) << nr;
        // A reset among saves takes its turn as well.
        std::thread reset([&] { EXPECT_EQ(run({"/reset"}).status, 2); });
        EXPECT_EQ(run({"/nr=70", "/save"}).status, 2);
        reset.join();
        EXPECT_TRUE(onlyProgramInDirectory());
        run({"/reset"});
        EXPECT_EQ(bytesChanged(), 0);
    }
}

// SIGINT at any moment of a save: the program file is the old or the new one, and the
// copy it was writing is gone.
TEST_F(DefaultsStore, InterruptedSaveLeavesNoCopy) {
    ASSERT_EQ(run({"/nr=40", "/save"}).status, 2);
    const std::string saved = readFile(program());
    run({"/reset"});
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        RunResult result = runKlaron({"/nr=40", "/save"}, {.directory = dir.path(),
                                                           .program = program(),
                                                           .signal = SIGINT,
                                                           .signalAfterMs = attempt % 20});
        EXPECT_TRUE(result.signal == SIGINT || result.status == 2);
        EXPECT_TRUE(onlyProgramInDirectory());
        const std::string now = readFile(program());
        EXPECT_TRUE(now == original || now == saved);
        run({"/reset"});
    }
}

}  // namespace
