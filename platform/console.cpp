#include "platform/console.h"

#include <cstdio>

#include "platform/terminal.h"

namespace {
// Whether standard output is a terminal: text is flushed at once there. The stream gets
// its buffer here, before its first byte, in the mode the C library would choose, so that
// the library does not ask the system again what the stream is.
bool terminalOutput() {
    static const bool terminal = [] {
        const bool tty = Terminal::outputIsTty();
        static char buffer[BUFSIZ];
        std::setvbuf(stdout, buffer, tty ? _IOLBF : _IOFBF, sizeof buffer);
        return tty;
    }();
    return terminal;
}

// A cursor sequence goes only to a terminal whose terminfo entry has cursor addressing
// and that operation; anything else would show up as stray characters.
void control(const char* sequence, bool capable) {
    const TerminalDescription& terminal = Terminal::description();
    if (terminal.isTerminal && terminal.known && terminal.cursorAddressing && capable) std::fputs(sequence, stdout);
}

// The length of the UTF-8 character at text (1 to 4), or 0 when the bytes there are not
// one: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short.
int characterLength(const unsigned char* text) {
    const unsigned char lead = text[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return length;
}

bool canSave() { return Terminal::description().cursorSaving; }
bool canHide() { return Terminal::description().cursorHiding; }
}  // namespace

namespace Console {

void write(const char* text) {
    const bool terminal = terminalOutput();
    std::fputs(text, stdout);
    if (terminal) std::fflush(stdout);
}

void print(const char* format, ...) {
    const bool terminal = terminalOutput();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    if (terminal) std::fflush(stdout);
}

void flush() {
    terminalOutput();
    std::fflush(stdout);
}

bool isTerminal() { return terminalOutput(); }

std::string shownOn(const char* name, bool terminal) {
    if (!terminal) return name;
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    while (*bytes != 0) {
        const int length = characterLength(bytes);
        // U+0080-U+009F, the C1 controls, are the two bytes C2 80 to C2 9F.
        const bool control = length == 0 || (length == 1 && (*bytes < 0x20 || *bytes == 0x7F)) ||
                             (length == 2 && bytes[0] == 0xC2 && bytes[1] <= 0x9F);
        if (control) {
            text.push_back('?');
            bytes += length == 0 ? 1 : length;
        } else {
            text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
            bytes += length;
        }
    }
    return text;
}

std::string shown(const char* name) { return shownOn(name, terminalOutput()); }

void saveCursor() { control("\0337", canSave()); }
void restoreCursor() {
    control("\0338", canSave());
    flush();
}
void hideCursor() { control("\033[?25l", canHide()); }
void showCursor() {
    control("\033[?25h", canHide());
    flush();
}

}  // namespace Console
