// Standard output as the console: UTF-8 text, and cursor operations that act only when
// standard output is a terminal whose terminfo entry has them (otherwise successive
// figures simply follow each other).
#pragma once

#include <cstdarg>

namespace Console {
void write(const char* text);
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
void flush();
bool isTerminal();
void saveCursor();
void restoreCursor();
void hideCursor();
void showCursor();  // the normal shape
}
