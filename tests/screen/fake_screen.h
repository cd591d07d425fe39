// The emulated adapter behind a fake terminal: powered on for the terminal's colours,
// the display class detected, the panel's state as at program start, the bytes for the
// terminal captured and the tick clock in the test's hand. Everything goes back on
// destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/terminal.h"

class FakeScreen {
public:
    explicit FakeScreen(TerminalColours colours);
    ~FakeScreen();
    FakeScreen(const FakeScreen&) = delete;
    FakeScreen& operator=(const FakeScreen&) = delete;

    static TerminalDescription describe(TerminalColours colours);

    // Cells, column and row from 1.
    static std::uint8_t code(int column, int row);
    static std::uint8_t attribute(int column, int row);
    // The codes of count cells from (column, row) on.
    static std::string codes(int column, int row, int count);
    static void fill(std::uint8_t code, std::uint8_t attribute);

    static std::atomic<std::uint32_t> tick;  // what Clock::ticks answers
    std::string bytes;                       // everything sent to the terminal

private:
    TerminalDescription description_;
};
