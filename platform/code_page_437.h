// Code page 437, the character set of the PC's text screen: the character each of the 256
// codes shows, as UTF-8. Codes below 32 are the screen's symbols, not control codes.
#pragma once

namespace CodePage437 {
extern const char* const kCharacters[256];
}
