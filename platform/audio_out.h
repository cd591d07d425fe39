// The card's output on the host: where the voice driver's samples go. Three sinks, one
// chosen at every open():
//   - capture: KLARON_CAPTURE_WAV=path writes exactly what is played into WAV files,
//     in real time, instead of using the sound device;
//   - silent: KLARON_AUDIO=silent, or whenever no sound device can be opened: the
//     samples are taken at the pace a device would take them and dropped;
//   - the host's default ALSA device otherwise.
// Only the voice driver's thread calls these (one stream at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace AudioOut {

// Samples are 8-bit unsigned or 16-bit signed little-endian, interleaved when stereo.
struct Format {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    bool operator==(const Format&) const = default;
    std::size_t frameBytes() const { return static_cast<std::size_t>(channels) * (bits / 8u); }
};

enum class Sink : std::uint8_t { Device, Silent, Capture };

// How far the sink may run ahead of what has been heard: the device's buffer.
constexpr std::uint32_t kLatencyMs = 60;

// Tests choose the sink themselves; an empty choice returns to the environment's.
void chooseCapture(const std::string& path);
void chooseSilent();
void chooseFromEnvironment();

// Opens the chosen sink; a device that cannot be opened gives the silent sink.
Sink open();
// A new format: what was written in the old one plays out first. False on a failure of
// the sink (the stream is then over).
bool setFormat(const Format& format);
// Blocks while the sink's buffer is full; false on a failure of the sink.
bool write(const std::uint8_t* frames, std::size_t count);
void pause();
void resume();
// Waits until everything written has been heard.
void drain();
// Forgets what was written and not yet heard.
void drop();
void close();

}  // namespace AudioOut
