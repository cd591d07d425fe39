// The output as another user, root in a shared directory, and a moved directory meet it:
// the real program, run as root and as nobody.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "tests/support/voc_builder.h"

namespace {

constexpr int kNobody = 65534;
// The leak checker of a sanitizer build cannot run under a tracer, so it is off there.
const std::vector<std::string> kUnderTracer = {"ASAN_OPTIONS=detect_leaks=0"};

// A flat file: the 32-byte header, then samples that are all hiss.
std::string flat(std::size_t samples) { return std::string(32, 'H') + std::string(samples, '\x80'); }

// A VOC file whose sound block declares more samples than it holds.
std::string cutVoc() {
    return Voc::header() + Voc::block(1, 40000, std::string("\xa6\0", 2) + std::string(5000, '\x80'));
}

// What a command prints, or "" when it cannot run.
std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    pclose(pipe);
    return text;
}

// Runs fn in a child that has become nobody; true when fn returned true there.
template <typename Fn>
bool asNobody(Fn fn) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hidden temporary names in a directory.
std::set<std::string> temporaries(const std::string& directory) {
    std::set<std::string> found;
    for (const std::string& name : entries(directory)) {
        if (name.rfind(".klaron-", 0) == 0) found.insert(name);
    }
    return found;
}

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root, to act as a second user";
        chmod(dir.path().c_str(), 0755);
        writeFile(dir / "song.dat", flat(20000));
        chmod((dir / "song.dat").c_str(), 0644);
    }
    TempDir dir;
};

// Replacing a private (0600) file, the temporary is private from its creation: a third
// user cannot read it while the run is held just before the old file's mode is set.
TEST_F(OutputSafety, TheTemporaryIsPrivateFromItsCreation) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: strace is not installed";
    writeFile(dir / "private.snd", "secret");
    chmod((dir / "private.snd").c_str(), 0600);
    auto run = std::async(std::launch::async, [&] {
        return runKlaron({"-f", "-o", "/dev/null", "-e", "inject=fchmod:delay_enter=1500000", KLARON_BINARY,
                          "song.dat", "private.snd", "/noplay", "/nofancy", "/over"},
                         {.directory = dir.path(), .program = "/usr/bin/strace", .environment = kUnderTracer});
    });
    std::set<std::string> found;
    for (int wait = 0; wait < 1000 && found.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        found = temporaries(dir.path());
    }
    ASSERT_EQ(found.size(), 1u) << "the run made no temporary file";
    const std::string temporary = dir / *found.begin();
    EXPECT_FALSE(asNobody([&] { return open(temporary.c_str(), O_RDONLY) >= 0; }))
        << "another user opened the temporary file";
    RunResult result = run.get();
    EXPECT_EQ(result.status, 0) << result.output;
    struct stat info;
    ASSERT_EQ(stat((dir / "private.snd").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A replaced file keeps its access ACL (getfacl shows the same) and its user attributes.
TEST_F(OutputSafety, AReplacedFileKeepsItsAclAndUserAttributes) {
    if (system("setfacl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: setfacl is not installed";
    writeFile(dir / "shared.snd", "old");
    chmod((dir / "shared.snd").c_str(), 0600);
    if (system(("setfacl -m u:nobody:r--,g::---,m::rw- " + dir / "shared.snd").c_str()) != 0) {
        GTEST_SKIP() << "skipped: the file system takes no ACL";
    }
    // Every user attribute goes over, and only those: a trusted one (root may set it) is
    // the system's, not the file's owner's, and stays behind.
    const std::string shared = dir / "shared.snd";
    const bool attributes = setxattr(shared.c_str(), "user.origin", "field", 5, 0) == 0 &&
                            setxattr(shared.c_str(), "user.take", "2", 1, 0) == 0;
    const bool trusted = setxattr(shared.c_str(), "trusted.keep", "x", 1, 0) == 0;
    const std::string getfacl = "cd " + dir.path() + " && getfacl shared.snd";
    const std::string before = commandOutput(getfacl);
    ASSERT_NE(before.find("user:nobody:r--"), std::string::npos) << before;

    RunResult result = runKlaron({"song.dat", "shared.snd", "/noplay", "/nofancy", "/over"}, {.directory = dir.path()});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readFile(dir / "shared.snd"), "old");
    EXPECT_EQ(commandOutput(getfacl), before);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(getxattr((dir / "shared.snd").c_str(), "user.origin", value, sizeof value), 5);
        EXPECT_STREQ(value, "field");
        EXPECT_EQ(getxattr(shared.c_str(), "user.take", value, sizeof value), 1);
        if (trusted) {
            EXPECT_LT(getxattr(shared.c_str(), "trusted.keep", value, sizeof value), 0);
        }
    } else {
        std::printf("user attributes skipped: the file system takes none\n");
    }
}

// Root writing into a sticky world-writable directory: another user's link is not
// followed (the kernel's protected_symlinks rule, whatever the setting), and a link that
// leads nowhere is not written through; each is still asked about, then refused.
TEST_F(OutputSafety, LinksInAStickyDirectoryAreFollowedOnlyWhereTheKernelWould) {
    mkdir((dir / "vault").c_str(), 0700);
    writeFile(dir / "vault/target.snd", "root's own");
    mkdir((dir / "shared").c_str(), 0777);
    chmod((dir / "shared").c_str(), 01777);
    ASSERT_TRUE(asNobody([&] {
        return symlink((dir / "vault/target.snd").c_str(), (dir / "shared/trap.snd").c_str()) == 0;
    }));
    ASSERT_EQ(symlink((dir / "vault/nothing.snd").c_str(), (dir / "shared/dangling.snd").c_str()), 0);
    ASSERT_EQ(symlink((dir / "vault/target.snd").c_str(), (dir / "shared/mine.snd").c_str()), 0);
    struct Row {
        const char* name;
        const char* reason;
    } rows[] = {
        {"trap.snd", "symbolic link in a sticky world-writable directory not followed"},
        {"dangling.snd", "not writing through dangling symbolic link"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string output = dir / (std::string("shared/") + row.name);
        RunResult asked =
            runKlaron({"song.dat", output, "/noplay", "/nofancy"}, {.keys = "n", .directory = dir.path()});
        EXPECT_EQ(asked.status, 4);
        EXPECT_NE(asked.output.find("Overwrite"), std::string::npos) << asked.output;
        RunResult result = runKlaron({"song.dat", output, "/noplay", "/nofancy", "/over"}, {.directory = dir.path()});
        EXPECT_EQ(result.status, 6);
        // The name as the program shows it (upper case), then why.
        std::string shown = output;
        for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(result.output.find("Error #6: File write error/Disk full?: " + shown + " (" + row.reason + ")\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(readFile(dir / "vault/target.snd"), "root's own");
        EXPECT_EQ(entries(dir / "vault"), (std::set<std::string>{"target.snd"}));
    }
    // Root's own link there is followed as before.
    RunResult result = runKlaron({"song.dat", dir / "shared/mine.snd", "/noplay", "/nofancy", "/over"},
                                 {.directory = dir.path()});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readFile(dir / "vault/target.snd"), "root's own");
}

// The output's directory moved away and replaced by a link while the run writes: the
// temporary file is renamed or removed where it was made, so nothing is left behind,
// and nothing appears where the link leads.
TEST_F(OutputSafety, ADirectorySwappedMidRunKeepsNoTemporary) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: strace is not installed";
    mkdir((dir / "out").c_str(), 0755);
    mkdir((dir / "elsewhere").c_str(), 0755);
    for (int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal);
        writeFile(dir / "out/clean.snd", "old");
        std::atomic<pid_t> tracer{0};
        auto run = std::async(std::launch::async, [&] {
            return runKlaron({"-f", "-o", "/dev/null", "-e", "inject=fchmod:delay_enter=1000000", KLARON_BINARY,
                              "song.dat", "out/clean.snd", "/noplay", "/nofancy", "/over"},
                             {.directory = dir.path(),
                              .program = "/usr/bin/strace",
                              .environment = kUnderTracer,
                              .pid = &tracer});
        });
        std::set<std::string> found;
        for (int wait = 0; wait < 1000 && found.empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            found = temporaries(dir / "out");
        }
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(rename((dir / "out").c_str(), (dir / "moved").c_str()), 0);
        ASSERT_EQ(symlink("elsewhere", (dir / "out").c_str()), 0);
        if (signal != 0) {
            // The program is the tracer's one child.
            const std::string tracerId = std::to_string(tracer.load());
            const pid_t program = std::atoi(readFile("/proc/" + tracerId + "/task/" + tracerId + "/children").c_str());
            ASSERT_GT(program, 0);
            kill(program, signal);
        }
        RunResult result = run.get();
        EXPECT_EQ(temporaries(dir / "moved"), std::set<std::string>{});
        EXPECT_EQ(entries(dir / "elsewhere"), std::set<std::string>{});
        if (signal == 0) {
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(readFile(dir / "moved/clean.snd").size(), flat(20000).size());
        }
        std::remove((dir / "out").c_str());
        ASSERT_EQ(rename((dir / "moved").c_str(), (dir / "out").c_str()), 0);
    }
}

// An output path of 4,088 bytes with a short last name, whose temporary's path beside
// it would pass the host's limit.
TEST_F(OutputSafety, AnOutputPathNearTheLimitIsWritten) {
    constexpr std::size_t kDirectoryLength = 4088 - 1 - 5;  // then "/o.snd"
    std::string directory = dir.path();
    while (kDirectoryLength - directory.size() > 241) {
        directory += "/" + std::string(240, 'd');
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    }
    directory += "/" + std::string(kDirectoryLength - directory.size() - 1, 'e');
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string output = directory + "/o.snd";
    ASSERT_EQ(output.size(), 4088u);
    RunResult result = runKlaron({"song.dat", output, "/noplay", "/nofancy"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 200);
    EXPECT_EQ(readFile(output).size(), flat(20000).size());
    EXPECT_EQ(entries(directory).size(), 1u);
}

// Where the output may be written but not replaced by a rename, the run is finished
// under TMPDIR and copied over the old content only once complete: a run that fails
// (a VOC cut short) leaves the old file as it was, one that succeeds fills it.
TEST_F(OutputSafety, CompleteThenCopyInWhereNoRenameMayReplace) {
    writeFile(dir / "cut.voc", cutVoc());
    chmod((dir / "cut.voc").c_str(), 0644);
    mkdir((dir / "scratch").c_str(), 0777);
    chmod((dir / "scratch").c_str(), 01777);
    // A directory that takes no new file from nobody, and root's 0666 file in a sticky one.
    mkdir((dir / "closed").c_str(), 0755);
    mkdir((dir / "sticky").c_str(), 0777);
    chmod((dir / "sticky").c_str(), 01777);
    for (const char* place : {"closed", "sticky"}) {
        SCOPED_TRACE(place);
        const std::string output = dir / (std::string(place) + "/out.voc");
        writeFile(output, "the old content");
        chmod(output.c_str(), 0666);
        const RunOptions nobody{
            .directory = dir.path(), .userId = kNobody, .environment = {"TMPDIR=" + dir / "scratch"}};
        RunResult failed = runKlaron({"cut.voc", output, "/noplay", "/nofancy", "/over"}, nobody);
        EXPECT_EQ(failed.status, 4) << failed.output;
        EXPECT_EQ(readFile(output), "the old content");

        writeFile(dir / "whole.voc", Voc::header() + Voc::sound(std::string(5000, '\x80')) + Voc::terminator);
        chmod((dir / "whole.voc").c_str(), 0644);
        RunResult done = runKlaron({"whole.voc", output, "/noplay", "/nofancy", "/over"}, nobody);
        EXPECT_EQ(done.status, 0) << done.output;
        EXPECT_EQ(readFile(output).substr(0, 19), "Creative Voice File");
        EXPECT_EQ(entries(dir / place), (std::set<std::string>{"out.voc"}));
        EXPECT_EQ(entries(dir / "scratch"), std::set<std::string>{});
    }
}

}  // namespace
