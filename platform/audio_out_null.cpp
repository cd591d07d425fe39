// The silent sink: no device, only the device's pace.
#include "platform/audio_backend.h"
#include "platform/audio_out.h"

namespace {

bool openSilent() {
    AudioPacer::reset();
    return true;
}

// Waits out what the last format queued before pacing later writes at the new rate; a rate of 0 is
// paced as 1 frame a second.
bool setSilentFormat(const AudioOut::Format& format) {
    AudioPacer::drain();
    AudioPacer::setRate(format.rate);
    return true;
}

// A write takes every frame once the pacer has slept for them, or 0 frames when a stop or pause
// ends the sleep; the bytes are never read.
std::size_t writeSilent(const std::uint8_t*, std::size_t count) { return AudioPacer::queue(count) ? count : 0; }

void closeSilent() {}

}  // namespace

const AudioBackend silentBackend{openSilent, setSilentFormat, writeSilent, AudioPacer::pause,
                                 AudioPacer::drain, AudioPacer::drop, closeSilent};
