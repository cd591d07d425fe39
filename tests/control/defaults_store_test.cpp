#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <future>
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

    // Holds the lock another save would hold: the lock file beside the program, and the
    // directory itself, which is what saves once took turns on.
    void holdLock() {
        lockFile = open((dir / ".klaron.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        directoryLock = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(flock(lockFile, LOCK_EX), 0);
        ASSERT_EQ(flock(directoryLock, LOCK_EX), 0);
    }
    void releaseLock() {
        close(lockFile);
        close(directoryLock);
    }
    // Puts bytes at the program's path as an upgrade would: a new file renamed over it.
    void replaceProgram(const std::string& bytes) {
        writeFile(dir / "klaron.new", bytes);
        chmod((dir / "klaron.new").c_str(), 0777);
        ASSERT_EQ(rename((dir / "klaron.new").c_str(), program().c_str()), 0);
    }
    // Waits until the process has started the program under test (and so runs its bytes).
    void waitForStart(const std::atomic<pid_t>& pid) {
        for (int wait = 0; wait < 5000; ++wait) {
            char target[PATH_MAX] = {};
            const pid_t id = pid.load();
            if (id > 0 && readlink(("/proc/" + std::to_string(id) + "/exe").c_str(), target, sizeof target - 1) > 0 &&
                realProgram == target) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the program did not start";
    }
    std::string waitingLine() const {
        char real[PATH_MAX];
        if (realpath(dir.path().c_str(), real) == nullptr) return "(no directory)";
        return std::string("Waiting for another save to finish (") + real + "/.klaron.lock)...\n";
    }

    TempDir dir;
    std::string realProgram;
    std::string original;
    int lockFile = -1;
    int directoryLock = -1;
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
            // A save that waited more than a second for its turn says so first.
            std::string output = result.output;
            if (output.rfind("Waiting for another save", 0) == 0) output.erase(0, output.find('\n') + 1);
            EXPECT_EQ(output, "Saving new defaults to " + realProgram + "\n");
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

// Started through the dynamic loader, /proc/self/exe is the loader: it is no program
// file of this build, and neither it nor the program is touched.
TEST_F(DefaultsStore, StartedThroughTheLoaderTheSaveIsRefused) {
    const char* loader = "/lib64/ld-linux-x86-64.so.2";
    if (!std::filesystem::exists(loader)) GTEST_SKIP() << "skipped: no " << loader << " on this host";
    // A copy of the loader stands in for the real one, which a failing save would break.
    std::filesystem::copy_file(loader, dir / "ld.so");
    chmod((dir / "ld.so").c_str(), 0755);
    const std::string loaderBytes = readFile(dir / "ld.so");
    RunResult result = runKlaron({program(), "/nr=22", "/save"}, {.directory = dir.path(), .program = dir / "ld.so"});
    EXPECT_EQ(result.status, 9) << result.output;
    EXPECT_NE(result.output.find("(started through the dynamic loader)"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(dir / "ld.so"), loaderBytes);
    EXPECT_EQ(bytesChanged(), 0);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"klaron", "ld.so"}));
}

// An upgrade while a save waits for its turn: the file now at the path is another build
// (its ELF header differs in one unused byte), with the defaults record where this
// build keeps it. It is left byte for byte as it was.
TEST_F(DefaultsStore, AnotherBuildPutInPlaceDuringTheWaitIsLeftAlone) {
    std::string otherBuild = original;
    otherBuild[9] = '\x5a';  // EI_PAD: still a valid program, but not this build
    holdLock();
    std::atomic<pid_t> pid{0};
    auto save = std::async(std::launch::async, [&] {
        return runKlaron({"/nr=22", "/save"}, {.directory = dir.path(), .program = program(), .pid = &pid});
    });
    waitForStart(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    replaceProgram(otherBuild);
    releaseLock();
    RunResult result = save.get();
    EXPECT_EQ(result.status, 9) << result.output;
    EXPECT_NE(result.output.find(realProgram + " (not this build of the program)"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(program()), otherBuild);
}

// A user who may write the program file but not its directory: no copy can be renamed
// over it, and the file is never written in place, not even a copy of this build put
// back at the path (which, not running, could be opened for writing).
TEST_F(DefaultsStore, TheProgramFileIsNeverWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to run the save as another user";
    chmod(program().c_str(), 0777);
    holdLock();
    auto save = std::async(std::launch::async, [&] { return run({"/nr=22", "/save"}, 65534); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    replaceProgram(original);
    releaseLock();
    RunResult result = save.get();
    EXPECT_EQ(result.status, 9) << result.output;
    EXPECT_NE(result.output.find("(Permission denied)"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(program()), original);
}

// Another save holding the lock: after a second the run says what it waits for, and ESC
// and each of the signals end the wait; nothing is written.
TEST_F(DefaultsStore, AWaitForTheLockSaysSoAndEndsOnEscAndSignals) {
    holdLock();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Late enough for the message even on a busy machine.
        RunResult result = runKlaron({"/nr=22", "/save"}, {.typing = {{3500, ""}},
                                                           .directory = dir.path(),
                                                           .program = program(),
                                                           .signal = signal,
                                                           .signalAfterMs = 2500});
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.output, waitingLine());
    }
    RunResult result = runKlaron({"/nr=22", "/save"},
                                 {.typing = {{2500, "\x1b"}}, .directory = dir.path(), .program = program()});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.output, waitingLine() + "\n");
    releaseLock();
    EXPECT_EQ(bytesChanged(), 0);
    EXPECT_EQ(run({"/nr=22", "/save"}).status, 2) << "the lock is free again";
}

// A lock never let go: after 30 seconds the save gives up with error 9 and the reason.
TEST_F(DefaultsStore, AWaitForTheLockGivesUpAfterThirtySeconds) {
    holdLock();
    const auto start = std::chrono::steady_clock::now();
    RunResult result = run({"/nr=22", "/save"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    releaseLock();
    EXPECT_EQ(result.status, 9);
    EXPECT_GE(seconds, 29.5);
    EXPECT_LT(seconds, 35.0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(result.output, waitingLine() + "\nError #9: Cannot access program file: " + realProgram +
                                 " (another save has held " + real + "/.klaron.lock for 30 seconds)" +
                                 "\n\nType KLARON /? or see KLARON.DOC for more information\n");
    EXPECT_EQ(bytesChanged(), 0);
}

}  // namespace
