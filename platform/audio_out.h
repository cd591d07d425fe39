// The card's output on the host: where the voice driver's samples go. Three sinks, one
// chosen at every open():
//   - capture: KLARON_CAPTURE_WAV=path writes exactly what is played into WAV files,
//     in real time, instead of using the sound device;
//   - silent: KLARON_AUDIO=silent, or whenever no sound device can be opened: the
//     samples are taken at the pace a device would take them and dropped (a fallback
//     that silentFallback() then reports, for the run to say so);
//   - the host's default ALSA device otherwise. KLARON_AUDIO=device insists on it: when
//     it cannot be opened, open() answers Sink::None instead of falling back.
// Only the voice driver's thread calls these (one stream at a time), except interrupt().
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

enum class Sink : std::uint8_t { Device, Silent, Capture, None };

// How far the silent sink may run ahead of what has been heard.
constexpr std::uint32_t kLatencyMs = 60;

// The sound device's buffer and its period, the step it is written in. A desktop sound
// server (PulseAudio, PipeWire) keeps the client's buffer as its target fill and asks for
// more a period at a time. On a machine with both cores busy and a disk writer, a quarter
// second still ran dry now and then (for a plain player too); half a second did not.
// A long buffer costs nothing here: stop and pause never wait on it (what is queued is
// dropped or held, not drained). Every period costs the server's library a round of
// locks, wake-ups and messages whatever its length, so the period is a quarter of the
// buffer, as plain players have it: with 50 ms periods playback cost twice what a plain
// player's does.
constexpr std::uint32_t kDeviceBufferMs = 500;
constexpr std::uint32_t kDevicePeriodMs = 125;
// A sound server may hold back the last of a stream, less than one of its own steps,
// until it is told that the stream ends, and may fill a step or two of its own as it ends
// (PipeWire's pulse server does both): every stream ends on a period of silence, so that
// what is held back there is never sound.
constexpr std::uint32_t kEndSilenceMs = kDevicePeriodMs;
// The pieces the driver reads and sends: a stop, a pause or a new block acts between two.
// The device gathers them into its periods.
constexpr std::uint32_t kPieceMs = 50;

// What write() answers when the sink failed.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// Tests choose the sink themselves; an empty choice returns to the environment's.
void chooseCapture(const std::string& path);
void chooseSilent();
void chooseFromEnvironment();

// Opens the chosen sink; a device that cannot be opened gives the silent sink, or
// Sink::None when the device alone was asked for.
Sink open();
// A new format, once what was written before has been drained. False on a failure of
// the sink (the stream is then over).
bool setFormat(const Format& format);
// Queues up to count frames, waiting while the sink's buffer is full. Answers how many
// it took: all of them, fewer when interrupt() cut a wait short, kFailed when the sink
// failed. A sink may hold what it took until it has a period's worth (the device does),
// so a stop or pause may come back with all of them: the caller looks for one after
// every write.
std::size_t write(const std::uint8_t* frames, std::size_t count);
void pause();
void resume();
// Waits until everything written has been heard; false when interrupt() cut it short.
bool drain();
// Forgets what was written and not yet heard.
void drop();
void close();

// Why sound was asked for and none could be heard: the reason the default device could
// not be opened the first time the environment's choice fell back to the silent sink
// (never for KLARON_AUDIO=silent or a test's choice); empty while it never did.
std::string silentFallback();

// From any thread: makes a wait inside write() or drain() return at once (or the next
// one, when none is under way), so that a stop or pause asked for elsewhere acts now.
void interrupt();

}  // namespace AudioOut
