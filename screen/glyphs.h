// The 41 character shapes the panel loads for the codes 0x80 to 0xA8 (logo, title,
// spinners, bar steps), each with the character a terminal shows in its place, and the
// standard code page 437 shapes of those codes that are loaded back afterwards. Both in
// the font-loading format: 16 bytes a glyph, one a scan line from the top, the leftmost
// pixel in the high bit.
#pragma once

#include <array>
#include <cstdint>

namespace Glyphs {
constexpr int kFirstCode = 0x80;
constexpr int kCount = 41;
constexpr int kLines = 16;
constexpr int kTableBytes = kCount * kLines;  // 656
}  // namespace Glyphs

extern const std::array<std::uint8_t, Glyphs::kTableBytes> redefinedGlyphs;
extern const std::array<const char*, Glyphs::kCount> redefinedStandIns;
extern const std::array<std::uint8_t, Glyphs::kTableBytes> standardGlyphs;

// The codes drawn with the redefined shapes.
namespace GlyphCode {
constexpr std::uint8_t kRotateRight = 0x80;  // + frame 0..3: right cell of spinner style 1
constexpr std::uint8_t kRotateLeft = 0x84;   // + frame 0..3: left cell
constexpr std::uint8_t kFlashFirstLeft = 0x9C;
constexpr std::uint8_t kFlashFirstRight = 0x9D;
constexpr std::uint8_t kFlashSecondLeft = 0x9E;
constexpr std::uint8_t kFlashSecondRight = 0x9F;
constexpr std::uint8_t kLogoLeft = 0xA0;
constexpr std::uint8_t kLogoRight = 0xA1;
}  // namespace GlyphCode

// The 30 cells of the title, from column 51 of row 1 to the end of the row.
extern const char kTitleCodes[31];
