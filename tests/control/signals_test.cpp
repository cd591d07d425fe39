// SIGINT, SIGTERM and SIGHUP take the ESC way out: nothing printed, no output of this run
// left behind, then the process ends by the signal itself.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "run_program.h"
#include "tests/samples/sample_test_support.h"

namespace {

TEST(Signals, DuringPlaybackRemoveTheOutputAndEndByTheSignal) {
    TempDir dir;
    const std::string samples = hissWithSpikes(24000, {100, 9000});
    writeFile(dir / "in.voc", Voc::header() + Voc::sound(samples, 0, 131) + Voc::terminator);
    const std::string input = readFile(dir / "in.voc");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        RunResult result = runKlaron({"in.voc", "out.voc", "/over"},
                                     {.directory = dir.path(),
                                      .environment = {"KLARON_AUDIO=silent"},
                                      .signal = signal,
                                      .signalAfterMs = 500});
        EXPECT_EQ(result.signal, signal);
        EXPECT_FALSE(exists(dir / "out.voc"));
        EXPECT_EQ(readFile(dir / "in.voc"), input);
        EXPECT_EQ(result.output.find("Error"), std::string::npos);
        EXPECT_NE(result.output.find("Playing input file: IN.VOC "), std::string::npos) << "it was playing";
    }
}

TEST(Signals, AtTheOverwriteQuestionLeaveTheExistingOutputAlone) {
    TempDir dir;
    writeFile(dir / "in.snd", std::string(32, 'h') + hissWithSpikes(1000));
    writeFile(dir / "out.snd", "older output");
    RunResult result = runKlaron({"in.snd", "out.snd"}, {.typing = {{3000, "y"}},
                                                          .directory = dir.path(),
                                                          .signal = SIGINT,
                                                          .signalAfterMs = 300});
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(readFile(dir / "out.snd"), "older output");
    EXPECT_NE(result.output.find("Overwrite OUT.SND? (Y or [N]) "), std::string::npos);
}

}  // namespace
