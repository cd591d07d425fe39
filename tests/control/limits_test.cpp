// A thread or memory the run cannot have is an error with what was short, never an
// abort: no core, no std::terminate, the output not left behind. /NOPLAY needs no thread
// to play.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "run_program.h"
#include "tests/samples/sample_test_support.h"

namespace {

// A user of its own, so that no other process counts against its process limit.
constexpr int kLimitedUser = 47111;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(Limits, AThreadOrMemoryThatCannotBeHadIsAnErrorNotAnAbort) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves terabytes of address space and needs a thread to look "
                        "for leaks: under these limits it fails itself, before the program is measured";
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const auto n = static_cast<std::size_t>(0.3 * 8000);
    writeFile(dir / "in.voc", Voc::header() + Voc::sound(hissWithSpikes(n, {n / 2}), 0, 131) + Voc::terminator);
    chmod((dir / "in.voc").c_str(), 0644);
    const struct {
        const char* limit;        // the shell's ulimit option and value
        const char* play;         // /PLAY or /NOPLAY
        int status;
        const char* message;      // what the run says, when it fails
    } cases[] = {
        // One process: not even the thread that takes the signals.
        {"-u 1", "/noplay", 11, "Error #11: Soundblaster interrupt error: no thread for SIGINT, SIGTERM and SIGHUP"},
        // That thread, and no other: processing works, playing cannot start.
        {"-u 2", "/noplay", 0, nullptr},
        {"-u 2", "/play", 10, "Error #10: Soundblaster playback error: no thread to play on"},
        // 12 MB of address space: far below a thread's default stack.
        {"-v 12288", "/noplay", 0, nullptr},
        {"-v 12288", "/play", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ulimit ") + c.limit + " " + c.play);
        std::remove((dir / "out.voc").c_str());
        RunResult result = runKlaron({"-c", std::string("ulimit ") + c.limit + " && exec \"$0\" \"$@\"", KLARON_BINARY,
                                      "in.voc", "out.voc", c.play},
                                     {.directory = dir.path(),
                                      .program = "/bin/bash",
                                      .userId = kLimitedUser,
                                      .environment = {"KLARON_AUDIO=silent"}});
        EXPECT_EQ(result.signal, 0) << "ended by a signal (an abort leaves a core)";
        EXPECT_EQ(result.status, c.status) << result.output << result.errors;
        EXPECT_EQ(result.errors.find("terminate called"), std::string::npos) << result.errors;
        if (c.message != nullptr) {
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_FALSE(exists(dir / "out.voc"));
        } else {
            EXPECT_TRUE(exists(dir / "out.voc"));
        }
    }
}

}  // namespace
