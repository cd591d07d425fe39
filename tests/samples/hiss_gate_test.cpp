#include "samples/hiss_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/percent.h"
#include "base/settings.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "tests/screen/fake_screen.h"
#include "tests/support/program_state.h"
#include "tests/support/reference_gate.h"

namespace {

using Samples = std::vector<std::uint8_t>;

class HissGateTest : public ProgramStateTest {
protected:
    void SetUp() override {
        ProgramStateTest::SetUp();
        use(118, 138, 0, 200);
    }

    static void use(int low, int high, int kept, std::int32_t size) {
        settings.min = static_cast<std::uint16_t>(low);
        settings.max = static_cast<std::uint16_t>(high);
        settings.nr = static_cast<std::int8_t>(kept);
        settings.size = size;
    }

    static void gate(Samples& s) { HissGate::process(s.data(), static_cast<std::int32_t>(s.size())); }
};

// Each vector width the gate can work with; on a processor without the wider ones the
// gate stays with what it has.
constexpr int kVectorWidths[] = {64, 32, 16};

int formula(int s, int kept) { return 128 + ((s - 128) * kept) / 100; }

// Every sample value a block can hold (0 is below any valid band) at every K. The 255
// values are rotated by steps of 15, so that each value passes through the wide and the
// narrow vectors and through the per-sample tail (the last 15 of the 255).
TEST_F(HissGateTest, ScalingEqualsTheFormulaForEverySampleAndPercentage) {
    for (int width : kVectorWidths) {
        HissGate::useVectorsUpTo(width);
        for (int kept = 0; kept <= 100; ++kept) {
            for (int rotation = 0; rotation < 17; ++rotation) {
                Samples s(255);
                for (int i = 0; i < 255; ++i) s[i] = static_cast<std::uint8_t>(1 + (i + 15 * rotation) % 255);
                const Samples before = s;
                use(1, 255, kept, 32000);
                gate(s);
                for (int i = 0; i < 255; ++i)
                    ASSERT_EQ(s[i], formula(before[i], kept))
                        << "s=" << int(before[i]) << " K=" << kept << " vectors of " << width;
            }
        }
    }
}

// The worked values: 119 at K 50 truncates -4.5 to -4 (124), where flooring would give 123.
TEST_F(HissGateTest, WorkedValues) {
    struct Case { int s, k0, k50, k33, k100; };
    const Case cases[] = {
        {118, 128, 123, 125, 118},
        {119, 128, 124, 126, 119},
        {137, 128, 132, 130, 137},
        {138, 128, 133, 131, 138},
    };
    for (const Case& c : cases) {
        const int kept[] = {0, 50, 33, 100};
        const int want[] = {c.k0, c.k50, c.k33, c.k100};
        for (int j = 0; j < 4; ++j) {
            // Long enough for the vector path, short for the table path.
            for (std::size_t n : {std::size_t{3}, std::size_t{40}}) {
                Samples s(n, static_cast<std::uint8_t>(c.s));
                use(118, 138, kept[j], 200);
                gate(s);
                EXPECT_EQ(s[0], want[j]) << "s=" << c.s << " K=" << kept[j] << " n=" << n;
                EXPECT_EQ(s[n - 1], want[j]) << "s=" << c.s << " K=" << kept[j] << " n=" << n;
            }
        }
    }
}

// One row per situation: the samples before and after, and what the count grows by.
TEST_F(HissGateTest, BlockGridAndBand) {
    struct Case {
        const char* what;
        int low, high, kept;
        std::int32_t size;
        Samples in, out;
        std::int64_t counted;
    };
    const std::uint8_t z = 128;
    const Case cases[] = {
        {"all in band, NR 100", 118, 138, 0, 3, {118, 138, 120, 130}, {z, z, z, z}, 4},
        {"NR 0 changes nothing but counts", 118, 138, 100, 3, {118, 138, 120, 130}, {118, 138, 120, 130}, 4},
        {"one sample at 117 spoils the block", 118, 138, 0, 3, {z, 117, z, z}, {z, 117, z, z}, 0},
        {"one sample at 139 spoils the block", 118, 138, 0, 3, {z, z, z, 139}, {z, z, z, 139}, 0},
        {"all exactly lo", 118, 138, 50, 3, {118, 118, 118, 118}, {123, 123, 123, 123}, 4},
        {"all exactly hi", 118, 138, 50, 3, {138, 138, 138, 138}, {133, 133, 133, 133}, 4},
        {"10 samples, B 4: last block holds 2", 118, 138, 0, 3,
         {120, 121, 122, 123, 124, 125, 126, 127, 130, 131}, Samples(10, z), 10},
        {"10 samples, B 4: spoiled tail block alone stays", 118, 138, 0, 3,
         {120, 121, 122, 123, 124, 125, 126, 127, 130, 200},
         {z, z, z, z, z, z, z, z, 130, 200}, 8},
        {"8 samples, B 4: two blocks, second spoiled", 118, 138, 0, 3,
         {120, 121, 122, 123, 124, 0, 126, 127}, {z, z, z, z, 124, 0, 126, 127}, 4},
        {"block longer than the buffer: one block", 118, 138, 0, 99, {119, 137, 125}, {z, z, z}, 3},
        {"one block, spoiled as a whole", 118, 138, 0, 99, {119, 137, 125, 140}, {119, 137, 125, 140}, 0},
        {"hiss across a block boundary is judged piecewise", 118, 138, 0, 3,
         {200, 200, 200, 120, 121, 122, 123, 124, 125, 200},
         {200, 200, 200, 120, z, z, z, z, 125, 200}, 4},
        {"band of two values", 127, 128, 0, 1, {127, 128, 126, 127, 128, 129}, {z, z, 126, 127, 128, 129}, 2},
        {"widest band takes 1..255 but never 0", 1, 255, 0, 1, {1, 255, 0, 255}, {z, z, 0, 255}, 2},
        {"B 1: every sample its own block", 118, 138, 0, 0, {118, 117, 138, 139}, {z, 117, z, 139}, 2},
        {"a band upside down holds nothing", 140, 130, 0, 3, {135, 135, 135, 135}, {135, 135, 135, 135}, 0},
        {"a band beyond 255 ends at 255", 250, 300, 0, 1, {255, 250, 249, 255}, {z, z, 249, 255}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changeCount = 0;
        use(c.low, c.high, c.kept, c.size);
        Samples s = c.in;
        gate(s);
        EXPECT_EQ(s, c.out);
        EXPECT_EQ(changeCount, c.counted);
    }
}

TEST_F(HissGateTest, DefaultsTurnAHissBlockIntoSilence) {
    Samples s(201);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(118 + i % 21);
    gate(s);
    EXPECT_EQ(s, Samples(201, 128));
    EXPECT_EQ(changeCount, 201);
}

// The grid restarts at every call, and the count only ever grows.
TEST_F(HissGateTest, GridRestartsAtEveryCallAndCountAccumulates) {
    use(118, 138, 0, 3);
    // As one buffer the blocks would be [0,4) [4,8): both spoiled by the 200s. Split after
    // 6 samples, the second call's first block is [0,4) of its own buffer: hiss.
    Samples first = {200, 128, 128, 128, 120, 121};
    Samples second = {122, 123, 124, 125, 200};
    gate(first);
    EXPECT_EQ(first, (Samples{200, 128, 128, 128, 128, 128}));
    EXPECT_EQ(changeCount, 2);
    gate(second);
    EXPECT_EQ(second, (Samples{128, 128, 128, 128, 200}));
    EXPECT_EQ(changeCount, 6);
}

// Random buffers, block lengths, bands and percentages against the sample-by-sample gate.
// The data mixes in-band stretches with spikes, so hiss and non-hiss blocks, runs of them
// and every vector alignment all occur.
TEST_F(HissGateTest, EqualsTheStraightforwardLoop) {
    std::mt19937 random(20261212);
    auto uniform = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
    for (int round = 0; round < 900; ++round) {
        const int width = kVectorWidths[round % 3];
        HissGate::useVectorsUpTo(width);
        const int low = uniform(1, 254);
        const int high = uniform(low + 1, 255);
        const int kept = uniform(0, 100);
        const int sizes[] = {uniform(0, 3), uniform(4, 40), uniform(41, 500), uniform(501, 32000)};
        const std::int32_t size = sizes[(round / 3) % 4];
        const std::int32_t length = (round / 12) % 3 == 0 ? 32768 : uniform(1, 32768);
        const int spikeEvery = uniform(2, 40000);

        Samples s(static_cast<std::size_t>(length));
        for (auto& v : s)
            v = static_cast<std::uint8_t>(uniform(0, spikeEvery) == 0 ? uniform(0, 255) : uniform(low, high));
        Samples expected = s;
        const std::int64_t expectedCount = ReferenceGate::process(
            expected.data(), length, {low, high, kept, size});

        changeCount = 0;
        use(low, high, kept, size);
        gate(s);
        ASSERT_EQ(changeCount, expectedCount) << "round " << round << " band " << low << ".." << high << " K "
                                              << kept << " size " << size << " vectors of " << width;
        ASSERT_EQ(s, expected) << "round " << round << " band " << low << ".." << high << " K " << kept
                               << " size " << size << " vectors of " << width;
    }
}

// On the panel the running count is redrawn after every block, hiss or not.
TEST_F(HissGateTest, ShowsTheRunningCountOnThePanel) {
    struct Case {
        std::int64_t countBefore, inputLength;
        std::uint8_t sample;  // all 201 samples of the one block
        std::string text;
    };
    const Case cases[] = {
        {0, 32800, 120, "Changes: 201 samples  [0%]"},
        {799, 4000, 120, "Changes: 1000 samples  [25%]"},
        {0, 4000, 200, "Changes: 0 samples  [0%]"},  // no hiss, still shown
        {0, 0, 120, "Changes: 201 samples  [0%]"},   // nothing to divide by
        {2'999'999'799, 4'000'000'000, 120, "Changes: 3000000000 samples  [75%]"},
    };
    for (const Case& c : cases) {
        FakeScreen screen(TerminalColours::Palette256);
        ASSERT_TRUE(fullScreen());
        FakeScreen::fill('#', 0x07);
        changeCount = c.countBefore;
        inputLength = c.inputLength;
        Samples s(201, c.sample);
        gate(s);
        EXPECT_EQ(FakeScreen::codes(42, 4, static_cast<int>(c.text.size())), c.text);
        for (int column = 42; column < 42 + static_cast<int>(c.text.size()); ++column)
            EXPECT_EQ(FakeScreen::attribute(column, 4), 0x87) << "column " << column;
        EXPECT_EQ(FakeScreen::code(41, 4), '#');  // nothing before the text
    }
}

TEST_F(HissGateTest, ShowsNothingInPlainMode) {
    FakeScreen screen(TerminalColours::Palette256);
    FakeScreen::fill('#', 0x07);
    displayClass = DisplayClass::Plain;
    Samples s(201, 120);
    gate(s);
    EXPECT_EQ(FakeScreen::codes(1, 4, 80), std::string(80, '#'));
}

TEST(PercentOf, TruncatesInSixtyFourBitsAndNeverDividesByZero) {
    struct Case { std::int64_t value, total; std::int32_t percent; };
    const Case cases[] = {
        {1000, 4000, 25},
        {201, 32800, 0},
        {99999, 100000, 99},
        {100000, 100000, 100},
        {0, 0, 0},
        {5, 0, 0},
        {3'000'000'000, 4'000'000'000, 75},   // the product needs more than 32 bits
        {30'000'000, 40'000'000, 75},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentOf(c.value, c.total), c.percent) << c.value << " of " << c.total;
}

}  // namespace
