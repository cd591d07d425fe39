// Finding the Sound Blaster: does a DSP answer at the base port, and which interrupt
// line does the card raise?
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

enum CardFlags : std::uint16_t {
    Latch = 1,
    Fm = 2,
    Dsp = 4,
};

extern std::uint16_t sbPort;              // the card's base port; playback sets it
extern std::atomic<std::uint16_t> sbIrq;  // set by the probe's interrupt handlers
extern std::uint16_t fmIndexDelay;        // busy-wait passes after an FM index write
extern std::uint16_t fmDataDelay;         // busy-wait passes after an FM value write

namespace SoundBlasterProbe {
std::uint16_t checkCard();
std::uint16_t findIrq();
std::optional<std::uint8_t> readDsp();  // empty on a timeout
bool writeDsp(std::uint8_t value);      // false on a timeout
bool resetDsp();
void writeFm(std::uint8_t index, std::uint8_t value);
bool waitFmStatus(std::uint8_t pattern);
void calibrateFmDelays();
}
