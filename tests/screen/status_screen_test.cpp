/*
 * Unit tests of the status panel drawn into a fake video adapter. They cover the progress bar's
 * thirds of a cell, text placement clipped to video memory, the spinner's steps per tick, the
 * whole panel's codes and attributes, shortening and lower-casing of names, saving and restoring
 * the screen beneath, and plain mode leaving everything untouched. Each test builds a FakeScreen
 * for a colour mode, calls StatusScreen functions and reads cells back through FakeScreen's static
 * accessors by column and row, both counted from 1. show reads the names from inputPath and
 * outputPath, so nameFiles runs before it, and each test that calls show ends with restore.
 */
#include "screen/status_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/job.h"
#include "fake_screen.h"
#include "platform/video_adapter.h"
#include "platform/video_bios.h"
#include "run_program.h"
#include "screen/display.h"
#include "screen/glyphs.h"
#include "screen/panel_state.h"

namespace {

// What drawBar leaves for a value below zero: all 28 bar cells blank.
const std::string kBlank28(28, ' ');

// The run's input and output: files of these names in the directory.
void nameFiles(const TempDir& directory, const char* input, const char* output) {
    // snprintf cuts a path that is longer than the buffer instead of writing past it.
    std::snprintf(inputPath, sizeof inputPath, "%s/%s", directory.path().c_str(), input);
    std::snprintf(outputPath, sizeof outputPath, "%s/%s", directory.path().c_str(), output);
}

std::string lowered(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The bar's 28 cells for a class, from its glyph set: full cells, then one part cell.
std::string expectedBar(DisplayClass adapter, int fullCells, int lastThirds) {
    // Index 0 is a blank cell and indexes 1 to 3 are one, two and three thirds full, so set[3] is
    // a full cell.
    const char* set = adapter == DisplayClass::Ega ? " \xA6\xA7\xA8" : " \xA2\xA3\xA4";
    // Example: fullCells 27 and lastThirds 2 give 27 full cells, then set[2] in the 28th cell.
    std::string cells(28, ' ');
    for (int i = 0; i < fullCells; ++i) cells[i] = set[3];
    if (lastThirds > 0) cells[fullCells] = set[lastThirds];
    return cells;
}

TEST(StatusScreenBar, FillsThirdsOfCellsFromTheLeft) {
    struct Case {
        int percent;
        int fullCells;
        int lastThirds;
    };
    // The cases fit percent * 84 / 100 thirds, rounded down, where 84 is 28 cells of three thirds
    // each: 2% gives 1 third, 4% gives 3 thirds or one full cell, and 99% gives 83 thirds, which
    // is 27 full cells and 2 thirds.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 1, 0}, {50, 14, 0}, {99, 27, 2}, {100, 28, 0}};
    // The two colour modes make FakeScreen choose different display classes, so each class's glyph
    // set is checked.
    for (TerminalColours colours : {TerminalColours::Sixteen, TerminalColours::Palette256}) {
        FakeScreen screen(colours);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "class " << static_cast<int>(displayClass) << ", " << c.percent << "%");
            StatusScreen::drawBar(c.percent);
            EXPECT_EQ(FakeScreen::codes(51, 3, 28), expectedBar(displayClass, c.fullCells, c.lastThirds));
            // Every one of the 28 cells takes attribute 0xE0, empty ones included.
            for (int column = 51; column <= 78; ++column) EXPECT_EQ(FakeScreen::attribute(column, 3), 0xE0);
            // Nothing beside the bar is touched.
            EXPECT_EQ(FakeScreen::code(50, 3), ' ');
            EXPECT_EQ(FakeScreen::code(79, 3), ' ');
        }
    }
}

TEST(StatusScreenBar, ValuesOutsideZeroToHundredStayInsideTheBar) {
    FakeScreen screen(TerminalColours::Palette256);
    // Values above 100 draw a full bar, and values below zero draw an empty one, with columns 50
    // and 79 left alone.
    StatusScreen::drawBar(127);
    EXPECT_EQ(FakeScreen::codes(51, 3, 28), expectedBar(DisplayClass::Vga, 28, 0));
    EXPECT_EQ(FakeScreen::code(79, 3), ' ');
    StatusScreen::drawBar(-5);
    EXPECT_EQ(FakeScreen::codes(51, 3, 28), kBlank28);
}

TEST(StatusScreenPutText, WritesCodeThenAttributeAndWrapsIntoTheNextRow) {
    FakeScreen screen(TerminalColours::Palette256);
    // Columns 75 to 80 hold six characters, and the other four carry on from column 1 of the next
    // row.
    StatusScreen::putText("0123456789", 75, 2, 0x1234);  // only the low byte counts
    EXPECT_EQ(FakeScreen::codes(75, 2, 6), "012345");
    EXPECT_EQ(FakeScreen::codes(1, 3, 4), "6789");
    EXPECT_EQ(FakeScreen::code(5, 3), ' ');
    EXPECT_EQ(FakeScreen::attribute(80, 2), 0x34);
    EXPECT_EQ(FakeScreen::attribute(4, 3), 0x34);
    // A cell that putText did not reach keeps 0x07.
    EXPECT_EQ(FakeScreen::attribute(5, 3), 0x07);

    std::string row(80, 'x');
    // Exactly 80 characters from column 1 fill the row and spill nothing into the next.
    StatusScreen::putText(row.c_str(), 1, 5, 0x70);
    EXPECT_EQ(FakeScreen::codes(1, 5, 80), row);
    EXPECT_EQ(FakeScreen::code(1, 6), ' ');
}

TEST(StatusScreenPutText, NeverWritesPastVideoMemory) {
    FakeScreen screen(TerminalColours::Palette256);
    // Ten characters from column 75 of the last row: six fit, the rest is cut, and the
    // screen does not wrap round to its top. (The sanitizer build catches any store past
    // the end of the adapter's memory.)
    StatusScreen::putText("ABCDEFGHIJ", 75, 25, 0x1E);
    EXPECT_EQ(FakeScreen::codes(75, 25, 6), "ABCDEF");
    EXPECT_EQ(FakeScreen::codes(1, 1, 4), "    ");
    std::string longText(300, 'z');
    // Starting at row 24, only 160 of the 300 characters fit in rows 24 and 25; the remaining 140
    // are cut.
    StatusScreen::putText(longText.c_str(), 1, 24, 0x1E);
    EXPECT_EQ(FakeScreen::codes(1, 25, 80), std::string(80, 'z'));
    EXPECT_EQ(FakeScreen::code(1, 1), ' ');
    // A text that starts before the screen shows only what falls on it.
    StatusScreen::putText("abc", 0, 1, 0x1E);
    EXPECT_EQ(FakeScreen::codes(1, 1, 2), "bc");
}

struct SpinFrame {
    std::uint32_t tick;
    const char* cells;  // what the two spinner cells hold after that tick's calls
};

void spinThrough(SpinStyle style, const SpinFrame* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The tick is set once per frame, then spin is called 50 times at that same tick.
        FakeScreen::tick = frames[i].tick;
        // A busy loop calls it many times within one tick; only the first steps.
        for (int call = 0; call < 50; ++call) StatusScreen::spin(style, 2, 4, 0x8C);
        EXPECT_EQ(FakeScreen::codes(2, 4, 2), frames[i].cells) << "tick " << frames[i].tick;
    }
}

TEST(StatusScreenSpin, RotateShowsItsFourFramesOnePerTick) {
    FakeScreen screen(TerminalColours::Palette256);
    // Rotate steps both cells through four code pairs and then starts again.
    const SpinFrame frames[] = {
        {0, "  "},  // no tick has passed since the start
        {1, "\x84\x80"}, {2, "\x85\x81"}, {3, "\x86\x82"}, {4, "\x87\x83"},
        {5, "\x84\x80"}, {6, "\x85\x81"},
        {9, "\x86\x82"},  // ticks missed: still just one step
    };
    spinThrough(SpinStyle::Rotate, frames, std::size(frames));
    EXPECT_EQ(FakeScreen::attribute(2, 4), 0x8C);
    EXPECT_EQ(FakeScreen::attribute(3, 4), 0x8C);
}

TEST(StatusScreenSpin, FlashAlternatesItsTwoFramesEveryFiveTicks) {
    FakeScreen screen(TerminalColours::Palette256);
    const SpinFrame frames[] = {
        {1, "  "}, {4, "  "}, {5, "\x9C\x9D"}, {9, "\x9C\x9D"}, {10, "\x9E\x9F"},
        {14, "\x9E\x9F"}, {15, "\x9C\x9D"}, {20, "\x9E\x9F"},
    };
    // Each entry is the next tick the loop sees; the ticks between are passed one by one.
    std::uint32_t tick = 0;
    for (const SpinFrame& frame : frames) {
        while (tick < frame.tick) {
            FakeScreen::tick = ++tick;
            StatusScreen::spin(SpinStyle::Flash, 2, 3, 0x8C);
            StatusScreen::spin(SpinStyle::Flash, 2, 3, 0x8C);
        }
        EXPECT_EQ(FakeScreen::codes(2, 3, 2), frame.cells) << "tick " << frame.tick;
    }
}

TEST(StatusScreenSpin, EraseActsAtOnceAndRestartsTheSteps) {
    FakeScreen screen(TerminalColours::Palette256);
    // With a fresh FakeScreen, the first call at tick 7 already counts as a new tick and shows the
    // first frame.
    FakeScreen::tick = 7;
    StatusScreen::spin(SpinStyle::Rotate, 2, 4, 0x8C);
    ASSERT_EQ(FakeScreen::codes(2, 4, 2), "\x84\x80");
    // Erase does not wait for the next tick: it blanks both cells with its own attribute and sets
    // spinStep back to 0.
    StatusScreen::spin(SpinStyle::Erase, 2, 4, 0x87);  // same tick
    EXPECT_EQ(FakeScreen::codes(2, 4, 2), "  ");
    EXPECT_EQ(FakeScreen::attribute(2, 4), 0x87);
    EXPECT_EQ(spinStep, 0);
    FakeScreen::tick = 8;
    // After the erase, the next tick shows Rotate's first frame again rather than carrying on from
    // where it was.
    StatusScreen::spin(SpinStyle::Rotate, 2, 4, 0x8C);
    EXPECT_EQ(FakeScreen::codes(2, 4, 2), "\x84\x80");
}

// The whole panel, cell by cell: codes and attributes of rows 1 to 7.
TEST(StatusScreenShow, DrawsThePanelAsLaidOut) {
    TempDir directory;
    FakeScreen screen(TerminalColours::TrueColour);
    // Both names are given in capitals; the panel shows them in lower case.
    nameFiles(directory, "SONG.VOC", "Clean.Voc");
    StatusScreen::show();

    // A row of 80 cells of `fill` with texts placed at their columns.
    auto row = [](char fill, std::initializer_list<std::pair<int, std::string>> texts) {
        std::string cells(80, fill);
        // Columns are counted from 1, so a text for column c starts at string index c - 1.
        for (const auto& [column, text] : texts) cells.replace(column - 1, text.size(), text);
        return cells;
    };
    const std::string rows[7] = {
        row(' ', {{2, "\xA0\xA1 Daverez Eridu Vodaridud v1.3"}, {51, kTitleCodes}}),
        row(' ', {}),
        row(' ', {{5, "Input file:"}, {17, "song.voc"}, {39, "Processing:"}, {50, "\xDE"}}),
        row(' ', {{5, "Output file:"}, {18, "clean.voc"}}),
        row(' ', {}),
        row(' ', {}),
        row('\xDF', {{20, "  ESC exit  ENTER skip  SPACE pause  "}}),
    };
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(FakeScreen::codes(1, r, 80), rows[r - 1]) << "row " << r;

    struct Span {
        int column, row, count;
        std::uint8_t attribute;
    };
    // Each row's spans add up to all 80 columns; row 3, for example, is 4 + 11 + 1 + 8 + 14 + 11 +
    // 1 + 28 + 2.
    const Span spans[] = {
        {1, 1, 50, 0x70}, {51, 1, 30, 0x78}, {1, 2, 80, 0x80},
        {1, 3, 4, 0x80}, {5, 3, 11, 0x87}, {16, 3, 1, 0x80}, {17, 3, 8, 0x87}, {25, 3, 14, 0x80},
        {39, 3, 11, 0x87}, {50, 3, 1, 0x8E}, {51, 3, 28, 0xE0}, {79, 3, 2, 0x80},
        {1, 4, 4, 0x80}, {5, 4, 12, 0x87}, {17, 4, 1, 0x80}, {18, 4, 9, 0x87}, {27, 4, 54, 0x80},
        {1, 5, 80, 0x80}, {1, 6, 80, 0x80},
        {1, 7, 19, 0x07}, {20, 7, 6, 0x71}, {26, 7, 5, 0x70}, {31, 7, 7, 0x71}, {38, 7, 5, 0x70},
        {43, 7, 7, 0x71}, {50, 7, 7, 0x70}, {57, 7, 24, 0x07},
    };
    for (const Span& span : spans) {
        for (int i = 0; i < span.count; ++i) {
            EXPECT_EQ(FakeScreen::attribute(span.column + i, span.row), span.attribute)
                << "column " << span.column + i << ", row " << span.row;
        }
    }

    // The names stay lower case for the rest of the run.
    // The whole path: the directories match without regard to case as well.
    EXPECT_EQ(std::string(inputPath), lowered(directory.path()) + "/song.voc");
    EXPECT_EQ(std::string(outputPath), lowered(directory.path()) + "/clean.voc");
    // restore puts back the rows, glyphs, cursor and blinking that show changed, so the next test
    // starts from the adapter's usual state.
    StatusScreen::restore();
}

TEST(StatusScreenShow, CutsLongNamesToTheirFieldsAndKeepsTheirExtension) {
    TempDir directory;
    FakeScreen screen(TerminalColours::Palette256);
    nameFiles(directory, "A_RATHER_LONG_RECORDING_NAME.VOC", "no_extension_but_still_too_long");
    StatusScreen::show();
    // The input field runs from column 17 to column 37, 21 cells: 16 characters of the name, '~',
    // then the extension, so column 38 stays blank.
    EXPECT_EQ(FakeScreen::codes(17, 3, 22), "a_rather_long_re~.voc ");  // ends on column 37
    EXPECT_EQ(FakeScreen::codes(39, 3, 11), "Processing:");
    // The output field runs from column 18 to column 40, 23 cells; a name without an extension
    // keeps 22 characters and adds '~'.
    EXPECT_EQ(FakeScreen::codes(18, 4, 24), "no_extension_but_still~ ");
    StatusScreen::restore();
}

TEST(StatusScreenShow, KeepsTheCaseOfANameThatWouldLeadElsewhereInLowerCase) {
    TempDir directory;
    // The two files differ only in case, so lower-casing "Take.voc" would lead to the other file.
    writeFile(directory / "Take.voc", "one");
    writeFile(directory / "take.voc", "two");
    FakeScreen screen(TerminalColours::Palette256);
    nameFiles(directory, "Take.voc", "OUT.VOC");
    StatusScreen::show();
    EXPECT_EQ(std::string(inputPath), directory.path() + "/Take.voc");
    // OUT.VOC has no lower-case twin in the directory, so its path is lowered as usual.
    EXPECT_EQ(std::string(outputPath), lowered(directory.path()) + "/out.voc");
    // Only the stored path keeps its case; the name shown on the panel is still in lower case.
    EXPECT_EQ(FakeScreen::codes(17, 3, 8), "take.voc");
    StatusScreen::restore();
}

TEST(StatusScreenShowRestore, PutsBackRowsGlyphsCursorAndBlinking) {
    TempDir directory;
    FakeScreen screen(TerminalColours::Palette256);
    nameFiles(directory, "in.raw", "out.raw");
    for (int row = 1; row <= 25; ++row) {
        std::string text(80, static_cast<char>('A' + row));
        // Each row gets its own letter and uses its row number as the attribute, so restore can be
        // checked row by row.
        StatusScreen::putText(text.c_str(), 1, row, row);
    }
    StatusScreen::show();
    EXPECT_FALSE(VideoAdapter::blinking());
    EXPECT_TRUE(VideoAdapter::cursorStart() & VideoBios::kCursorHidden);
    EXPECT_EQ(std::memcmp(VideoAdapter::shape(0x80), redefinedGlyphs.data(), 16), 0);
    // Glyph 40 of the redefined set, at 40 * 16 bytes, is code 0x80 + 40 = 0xA8.
    EXPECT_EQ(std::memcmp(VideoAdapter::shape(0xA8), &redefinedGlyphs[40 * 16], 16), 0);
    EXPECT_STREQ(VideoAdapter::standIn(0xA4), "■");
    // The save begins with row 1's first code, 'A' + 1.
    EXPECT_EQ(savedRows[0], 'B');
    // Row 8 lies below the panel's seven rows and is not drawn over.
    EXPECT_EQ(FakeScreen::codes(1, 8, 80), std::string(80, 'I'));

    StatusScreen::restore();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(FakeScreen::codes(1, row, 80), std::string(80, static_cast<char>('A' + row))) << "row " << row;
        EXPECT_EQ(FakeScreen::attribute(80, row), row);
    }
    EXPECT_TRUE(VideoAdapter::blinking());
    EXPECT_FALSE(VideoAdapter::cursorStart() & VideoBios::kCursorHidden);
    EXPECT_EQ(VideoAdapter::cursorEnd(), 7);
    EXPECT_EQ(std::memcmp(VideoAdapter::shape(0x80), standardGlyphs.data(), 16), 0);
    EXPECT_EQ(VideoAdapter::standIn(0xA4), nullptr);
}

TEST(StatusScreenShowRestore, TopLeftCodeFFMarksTheSaveAsEmpty) {
    TempDir directory;
    FakeScreen screen(TerminalColours::Palette256);
    nameFiles(directory, "in.raw", "out.raw");
    // 0xFF in the top-left cell makes the save look like the empty marker, so restore treats it as
    // nothing saved.
    StatusScreen::putText("\xFF", 1, 1, 0x07);
    StatusScreen::show();
    ASSERT_EQ(savedRows[0], 0xFF);
    StatusScreen::restore();
    // The panel stays: the save counted as none. Glyphs, cursor and blinking come back.
    EXPECT_EQ(FakeScreen::codes(5, 3, 11), "Input file:");
    EXPECT_TRUE(VideoAdapter::blinking());
    // Code 0x90 is glyph 16 from 0x80, at 16 * 16 bytes into the standard set.
    EXPECT_EQ(std::memcmp(VideoAdapter::shape(0x90), &standardGlyphs[16 * 16], 16), 0);
}

TEST(StatusScreenShowRestore, RestoreWithoutShowLeavesTheRowsAndSetsTheRest) {
    FakeScreen screen(TerminalColours::Sixteen);
    // The adapter is put into the state that show leaves it in, without calling show and without a
    // save.
    FakeScreen::fill('#', 0x4F);
    VideoBios::setBlinking(0);
    VideoBios::setCursorShape(VideoBios::kCursorHidden, 0);
    VideoBios::loadUserFont(redefinedGlyphs.data(), 41, 0x80, 0, 16, redefinedStandIns.data());
    StatusScreen::restore();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(FakeScreen::codes(1, row, 80), std::string(80, '#'));
    EXPECT_EQ(FakeScreen::attribute(1, 1), 0x4F);
    EXPECT_TRUE(VideoAdapter::blinking());
    // restore sets the cursor back to a visible start line of 6 even though show never ran.
    EXPECT_EQ(VideoAdapter::cursorStart(), 6);
    EXPECT_EQ(std::memcmp(VideoAdapter::shape(0x80), standardGlyphs.data(), 16), 0);
    EXPECT_EQ(VideoAdapter::standIn(0xA0), nullptr);
    // Nothing was put up, so nothing went to the terminal.
    EXPECT_EQ(screen.bytes, "");
}

TEST(StatusScreenPlainMode, TouchesNothing) {
    for (TerminalColours colours : {TerminalColours::None, TerminalColours::Monochrome, TerminalColours::Palette256}) {
        FakeScreen screen(colours);
        // FANCY off lowers even a VGA to plain.
        if (colours == TerminalColours::Palette256) displayClass = DisplayClass::Plain;
        SCOPED_TRACE(static_cast<int>(displayClass));
        ASSERT_FALSE(fullScreen());
        FakeScreen::fill('.', 0x1F);
        char input[] = "/nowhere/IN.VOC";
        std::strcpy(inputPath, input);
        StatusScreen::show();
        StatusScreen::spin(SpinStyle::Rotate, 2, 3, 0x8C);
        FakeScreen::tick = 100;
        StatusScreen::spin(SpinStyle::Flash, 2, 3, 0x8C);
        StatusScreen::spin(SpinStyle::Erase, 2, 3, 0x87);
        StatusScreen::setBlinking(0);
        // 656 bytes are 41 glyphs of 16 rows, the same count that is loaded elsewhere.
        StatusScreen::loadGlyphs(redefinedGlyphs.data(), 656);
        StatusScreen::restore();
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(FakeScreen::codes(1, row, 80), std::string(80, '.'));
        EXPECT_EQ(FakeScreen::attribute(2, 3), 0x1F);
        EXPECT_TRUE(VideoAdapter::blinking());
        EXPECT_EQ(VideoAdapter::cursorStart(), 6);
        EXPECT_EQ(VideoAdapter::standIn(0x80), nullptr);
        EXPECT_EQ(VideoAdapter::shape(0x80)[2], 0);
        // No save was taken, so the first saved byte still holds the empty marker.
        EXPECT_EQ(savedRows[0], 0xFF);
        // In plain mode show leaves the input path as given, capitals included.
        EXPECT_STREQ(inputPath, input);
        EXPECT_EQ(screen.bytes, "");
    }
}

}  // namespace
