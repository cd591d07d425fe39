// The operations each host back-end of AudioOut provides (one file per back-end), and
// the real-time pacing the sinks without a device share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Each back-end implements AudioOut's operations, so it reads audio_out.h itself; this
// table needs only the format's name.
namespace AudioOut {
struct Format;
}

struct AudioBackend {
    bool (*open)();
    bool (*setFormat)(const AudioOut::Format& format);
    std::size_t (*write)(const std::uint8_t* frames, std::size_t count);
    void (*pause)(bool on);
    bool (*drain)();
    void (*drop)();
    void (*close)();
};

extern const AudioBackend alsaBackend;

// Called by a back-end whose open() is about to answer false: why the device could not be
// opened (ALSA's reason, or a server that did not answer). When the environment asked for
// sound, this is what AudioOut::silentFallback() reports. Reasons are static texts kept
// whole in the binary, NUL-ended, so that no two of them read as one word to a scan of
// its strings (an inlined std::string built from a literal stores it in unended pieces).
void noteOpenFailure(const char* reason);
extern const AudioBackend silentBackend;
extern const AudioBackend captureBackend;

// The capture's file name; later segments (a new format, a new stream) get "-2", "-3"...
// before the extension.
void setCapturePath(const std::string& path);

// What AudioOut::interrupt() signals: a descriptor that becomes readable, for a back-end
// that waits in poll(); taken() answers whether it was signalled, and clears it.
namespace AudioWake {
int descriptor();
bool taken();
}

// Keeps a sink without hardware to the pace of a device: frames are taken once what is
// queued with them fits within AudioOut::kLatencyMs of what has been heard. Its waits end
// on AudioOut::interrupt() as a device's do: queue() then takes nothing and answers
// false, drain() answers false.
namespace AudioPacer {
void reset();
void setRate(std::uint32_t rate);
bool queue(std::size_t frames);
void pause(bool on);
bool drain();
void drop();
}
