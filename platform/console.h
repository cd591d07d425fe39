// Standard output as the console: UTF-8 text, and cursor operations that act only when
// standard output is a terminal whose terminfo entry has them (otherwise successive
// figures simply follow each other).
#pragma once

#include <cstdarg>
#include <string>

namespace Console {
void write(const char* text);
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
void flush();
bool isTerminal();
void saveCursor();
void restoreCursor();
void hideCursor();
void showCursor();  // the normal shape

// A name (a file's, an argument) as it may be shown on standard output. On a terminal
// every control character, C0, DEL and the C1 code points U+0080-U+009F, reads as '?',
// as does every byte that is no part of a UTF-8 character (a raw 0x9B is CSI to a
// terminal in an 8-bit mode): one '?' for each, as `ls -q` shows them, so that a name
// can never drive the terminal. To a file or a pipe a name goes out as it is.
std::string shown(const char* name);
// The same for a given kind of output.
std::string shownOn(const char* name, bool terminal);
}
