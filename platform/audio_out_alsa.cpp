// The host's default ALSA playback device.
#include <alsa/asoundlib.h>

#include "platform/audio_backend.h"

namespace {

// The open device, null when there is none.
snd_pcm_t* device = nullptr;
// Bytes of one frame in the current format.
std::size_t frameBytes = 1;

// A missing or busy device is an expected case (the silent sink takes over); the
// library's own complaints would only clutter the console.
void quietErrors(const char*, int, const char*, int, const char*, ...) {}

void closeAlsa() {
    if (device != nullptr) snd_pcm_close(device);
    device = nullptr;
}

bool openAlsa() {
    snd_lib_error_set_handler(quietErrors);
    // Opened without waiting, so that a device held by another program means the silent
    // sink rather than a hang; writes then block as usual.
    if (snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        device = nullptr;
        return false;
    }
    if (snd_pcm_nonblock(device, 0) < 0) {
        closeAlsa();
        return false;
    }
    return true;
}

bool setAlsaFormat(const AudioOut::Format& format) {
    snd_pcm_drain(device);
    frameBytes = format.frameBytes();
    const snd_pcm_format_t sampleFormat = format.bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
    return snd_pcm_set_params(device, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate, 1,
                              AudioOut::kLatencyMs * 1000u) >= 0;
}

bool writeAlsa(const std::uint8_t* frames, std::size_t count) {
    while (count > 0) {
        snd_pcm_sframes_t done = snd_pcm_writei(device, frames, count);
        if (done < 0) done = snd_pcm_recover(device, static_cast<int>(done), 1);  // an underrun restarts the stream
        if (done < 0) return false;
        frames += static_cast<std::size_t>(done) * frameBytes;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// Devices that cannot pause simply play out their short buffer; the next write restarts them.
void pauseAlsa(bool on) { snd_pcm_pause(device, on ? 1 : 0); }

void drainAlsa() { snd_pcm_drain(device); }

void dropAlsa() { snd_pcm_drop(device); }


}  // namespace

const AudioBackend alsaBackend{openAlsa, setAlsaFormat, writeAlsa, pauseAlsa, drainAlsa, dropAlsa, closeAlsa};
