// Finding the Sound Blaster: does a DSP answer at the base port, and which interrupt
// line does the card raise?
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

// What the probe found at the base port.
enum class CardFlags : std::uint16_t {
    None = 0,
    Latch = 1,  // a plain latch echoes the bytes written
    Fm = 2,     // the FM timers answer
    Dsp = 4,    // a DSP identifies itself
};

constexpr CardFlags operator|(CardFlags a, CardFlags b) {
    return static_cast<CardFlags>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
// Whether the two share a flag: `checkCard() & CardFlags::Dsp` reads as "has a DSP".
constexpr bool operator&(CardFlags a, CardFlags b) {
    return (static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b)) != 0;
}

extern std::uint16_t sbPort;              // the card's base port; playback sets it
extern std::atomic<std::uint16_t> sbIrq;  // set by the probe's interrupt handlers
extern std::uint16_t fmIndexDelay;        // busy-wait passes after an FM index write
extern std::uint16_t fmDataDelay;         // busy-wait passes after an FM value write

namespace SoundBlasterProbe {
// As at program start: the card at its factory port, no line found, no delays measured.
void resetState();
CardFlags checkCard();
std::uint16_t findIrq();
std::optional<std::uint8_t> readDsp();  // empty on a timeout
bool writeDsp(std::uint8_t value);      // false on a timeout
bool resetDsp();
void writeFm(std::uint8_t index, std::uint8_t value);
bool waitFmStatus(std::uint8_t pattern);
void calibrateFmDelays();
}
