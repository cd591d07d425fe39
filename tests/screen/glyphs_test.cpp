#include "screen/glyphs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::uint8_t line(const std::array<std::uint8_t, Glyphs::kTableBytes>& table, int code, int scanLine) {
    return table[(code - Glyphs::kFirstCode) * Glyphs::kLines + scanLine];
}

// Pictures become font bytes with the leftmost pixel in the high bit, each cell of a
// strip at its own code.
TEST(Glyphs, PicturesPackIntoTheFontFormat) {
    struct Case {
        const char* what;
        const std::array<std::uint8_t, Glyphs::kTableBytes>* table;
        int code;
        int scanLine;
        std::uint8_t bits;
    };
    // In the patterns beside the rows, # is a set bit read from the high end: 0xDB is 11011011.
    const Case cases[] = {
        {"VGA bar, full: three segments", &redefinedGlyphs, 0xA4, 3, 0xDB},   // ##.##.##
        {"VGA bar, full: rim above", &redefinedGlyphs, 0xA4, 2, 0x00},
        {"VGA bar, one third", &redefinedGlyphs, 0xA2, 12, 0xC0},             // ##......
        {"EGA bar, two thirds", &redefinedGlyphs, 0xA7, 11, 0xF8},            // #####...
        {"EGA bar, full", &redefinedGlyphs, 0xA8, 2, 0xFF},
        {"EGA bar, nothing below line 11", &redefinedGlyphs, 0xA8, 12, 0x00},
        {"title letter T, right-most pixel", &redefinedGlyphs, 0x90, 4, 0xFF},
        {"spinner right cell of frame 2 (second in its strip)", &redefinedGlyphs, 0x81, 1, 0xE0},
        {"C cedilla, top of the C", &standardGlyphs, 0x80, 2, 0x3C},          // ..####..
        {"C cedilla, the hook", &standardGlyphs, 0x80, 14, 0x3C},
        {"inverted question mark, its dot", &standardGlyphs, 0xA8, 2, 0x18},  // ...##...
        {"u diaeresis, the dots", &standardGlyphs, 0x81, 3, 0xCC},            // ##..##..
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(line(*c.table, c.code, c.scanLine), c.bits);
    }
}

TEST(Glyphs, EveryRedefinedShapeDiffersFromTheStandardOne) {
    for (int code = Glyphs::kFirstCode; code < Glyphs::kFirstCode + Glyphs::kCount; ++code) {
        int offset = (code - Glyphs::kFirstCode) * Glyphs::kLines;
        EXPECT_NE(std::memcmp(&redefinedGlyphs[offset], &standardGlyphs[offset], Glyphs::kLines), 0) << code;
        EXPECT_NE(redefinedStandIns[code - Glyphs::kFirstCode], nullptr) << code;
    }
}

// The title reads as text on a terminal: its letters' stand-ins spell it.
TEST(Glyphs, TitleReadsThroughItsStandIns) {
    std::string shown;
    for (const char* c = kTitleCodes; *c != '\0'; ++c) {
        auto code = static_cast<std::uint8_t>(*c);
        if (code == ' ') {
            shown += ' ';
            continue;
        }
        ASSERT_GE(code, 0x88);
        ASSERT_LE(code, 0x9B);
        shown += redefinedStandIns[code - Glyphs::kFirstCode];
    }
    EXPECT_EQ(shown, "⣿⣶⠶⠦⠤ HISS REDUCTION ⠊⠑⢄⡠⠊⠑⢄⡠ ");
}

}  // namespace
