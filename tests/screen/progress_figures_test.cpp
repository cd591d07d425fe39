// The percentages the user sees stay within 0 to 100, also for a VOC file whose header
// points its data past the end of the file (the driver's position is then beyond the
// file's length). The run ends at once, so only the plain line's final figure shows it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_program.h"
#include "tests/support/voc_builder.h"

namespace {

// A VOC header whose data offset (0x1000) lies far beyond the 128 bytes of the file.
std::string vocWithDataPastItsEnd() {
    std::string samples;
    for (int i = 0; i < 100; ++i) samples += static_cast<char>(0x80 + i % 20);
    return Voc::header(0x1000) + Voc::sound(samples, 0, 0xa6) + Voc::terminator;
}

void expectFiguresWithinBounds(const std::string& shown) {
    static const std::regex figure("\\[(-?[0-9]+)%\\]");
    int figures = 0;
    for (std::sregex_iterator it(shown.begin(), shown.end(), figure), end; it != end; ++it) {
        int percent = std::stoi((*it)[1]);
        EXPECT_GE(percent, 0) << it->str();
        EXPECT_LE(percent, 100) << it->str();
        ++figures;
    }
    EXPECT_GT(figures, 0) << "no figure was shown";
}

TEST(ProgressFigures, StayWithinZeroAndAHundredForDataPastTheEnd) {
    TempDir directory;
    writeFile(directory / "past.voc", vocWithDataPastItsEnd());
    const std::vector<std::string> arguments = {"past.voc", "/nopr", "/playi", "/nopause"};

    RunResult plain = runKlaron(arguments, {.directory = directory.path(), .environment = {"KLARON_AUDIO=silent"}});
    EXPECT_EQ(plain.status, 0) << plain.output;
    expectFiguresWithinBounds(plain.output);
}

}  // namespace
