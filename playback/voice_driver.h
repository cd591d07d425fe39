// The program's thin layer over the disk voice driver: one driver call by function
// number per operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/files.h"

// The driver's status word: 0xFFFF when output starts, a marker's value as output passes
// it, 0 when output ends. Written by the driver's thread; the program only polls it.
extern std::atomic<std::uint16_t> voiceStatus;

namespace VoiceDriver {
// As at program start: nothing playing.
void resetState();

// Answers of lastError() the program tells apart: what could not be had.
constexpr int kNoBuffer = 3;
constexpr int kNoThread = 11;

// Functions 1, 2, 3 and 5 (5 even when 3 failed); 0 when the driver is ready.
int open(std::uint16_t bufferUnits);
void speaker(std::uint16_t on);
// Starts output of a VOC file open for reading at its start; 0 when output started.
int play(Files::Handle file);
void stop();
// Nonzero when the driver had to leave its player behind in a sound device that stopped
// answering.
int close();
void pause();
void resume();
int lastError();
}
