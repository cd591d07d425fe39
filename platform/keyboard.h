// The keyboard: standard input, a terminal in raw no-echo mode or any other stream whose
// bytes are keys. ESC is 27 only when pressed alone; Enter (and a line feed) is 13.
#pragma once

namespace Keyboard {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kSpace = 32;
constexpr int kExtended = 0;  // an arrow, function or other multi-byte key
constexpr int kNone = -1;     // end of input: no key will ever come

// Puts a terminal into raw mode for the run; the mode is restored on every way out and
// at Ctrl-Z, and set again when the job continues in the foreground. A background job
// leaves the modes alone and reads no keys: no key is waiting, and a wait gets kNone.
void start();
bool keyWaiting();
// Waits for a key without echo; kNone at the end of input.
int readKey();
// Waits for a key and echoes it if printable; control keys echo nothing.
int readKeyEcho();

// Waits up to timeoutMs for a key, or until the descriptor other is readable; true when
// a key is waiting. Returns at once when one is.
bool waitForKeyOr(int other, int timeoutMs);

// Called before every wait for a key, so that whatever shows the screen brings it up to
// date first.
void onBeforeWait(void (*hook)());

}  // namespace Keyboard
