// The panel's colours: text attributes, low four bits the foreground, high four bits the
// background. While the panel is up bit 7 selects a bright background, not blinking.
#pragma once

namespace ColourScheme {
constexpr int kRule = 0x07;      // light grey on black: the upper half blocks under the panel
constexpr int kHeader = 0x70;    // black on light grey: row 1, key-help words, the pause line
constexpr int kKeyName = 0x71;   // blue on light grey: key names
constexpr int kTitle = 0x78;     // dark grey on light grey: the title
constexpr int kPanel = 0x80;     // black on dark grey: the background of rows 2 to 6
constexpr int kLabel = 0x87;     // light grey on dark grey: labels and values on rows 3 to 5
constexpr int kSpinner = 0x8C;   // light red on dark grey: the playback spinner
constexpr int kBarCap = 0x8E;    // yellow on dark grey: the left cap of the progress bar
constexpr int kBar = 0xE0;       // black on yellow: the progress bar
}  // namespace ColourScheme
