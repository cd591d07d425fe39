// Where things stand on the status panel: columns and rows from 1, on the top seven rows
// of an 80-column text screen.
#pragma once

namespace PanelLayout {

// Row 1: the header and the title.
constexpr int kHeaderRow = 1;
constexpr int kHeaderColumn = 1;
constexpr int kTitleColumn = 51;

// Rows 2 to 6: the panel proper.
constexpr int kFirstPanelRow = 2;
constexpr int kLastPanelRow = 6;

// Row 3 belongs to the input file, row 4 to the output file; each has a spinner at the
// left edge while it plays.
constexpr int kInputRow = 3;
constexpr int kOutputRow = 4;
constexpr int kSpinnerColumn = 2;
constexpr int kLabelColumn = 5;  // "Input file:", "Output file:", and the figures on row 5
constexpr int kInputNameColumn = 17;
constexpr int kOutputNameColumn = 18;
constexpr int kActivityColumn = 39;  // "Processing:" or "   Playing:", on the input row
constexpr int kBarCapColumn = 50;
constexpr int kBarColumn = 51;
constexpr int kBarRow = kInputRow;
constexpr int kChangesColumn = 42;   // "Changes:", on the output row
constexpr int kChangesRow = kOutputRow;

// Row 5: the figures.
constexpr int kFiguresRow = 5;
constexpr int kSampleCountColumn = 19;  // after "Sample count: "
constexpr int kFrequencyColumn = 16;    // after "Frequency: "
constexpr int kElapsedColumn = 42;      // "Elapsed:"
constexpr int kTimeColumn = 51;
constexpr int kPercentColumn = 61;

// Row 7: the rule under the panel, the key help and the pause line over it.
constexpr int kKeyRow = 7;
constexpr int kKeyHelpColumn = 20;
constexpr int kPauseKeyColumn = 32;  // "SPACE" inside the pause line

}  // namespace PanelLayout
