// Letter case in plain ASCII, the only letters DOS names, options and the panel fold:
// independent of the user's locale, and leaving every other byte as it is.
#pragma once

namespace AsciiCase {

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void upperInPlace(char* text) {
    for (; *text; ++text) *text = upper(*text);
}
inline void lowerInPlace(char* text) {
    for (; *text; ++text) *text = lower(*text);
}

inline bool sameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

}  // namespace AsciiCase
