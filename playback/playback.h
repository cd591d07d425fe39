// Playing one VOC file through the card, with its figures and keys.
#pragma once

#include <cstdint>

#include "platform/files.h"

// Set when ESC ended a playback loop; the run ends after the file is closed.
extern bool userAbort;

// The panel row of the file being played: 3 for the input, 4 for the output.
extern std::uint8_t playbackRow;

namespace Playback {
// As at program start: no abort asked for, the input's row.
void resetState();
void playFile(const char* path);
// The steps of playFile once the driver is open: one file from open to close, and the
// loop that follows its playback.
void streamFile(const char* path);
void trackProgress(Files::Handle file);
void pauseForKey();
// Stops output if the voice driver is open, at once: no file read is under way when it
// returns. The error exit calls it first.
void stop();
// Closes the voice driver if it is open; on a way out, a player stuck in a sound device
// that stopped answering is left to the end of the process.
void shutDown();
}

// hh:mm:ss of a count of seconds; text holds at least 9 bytes.
void formatHms(std::uint16_t seconds, char* text);
