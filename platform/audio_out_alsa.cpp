// The host's default ALSA playback device.
//
// The device is kept non-blocking and every wait is a poll() on its descriptors together
// with AudioWake's, so a stop or pause asked for on another thread ends the wait at once;
// what is queued is then dropped or held by the device, never drained first.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A device that takes nothing for this long while it should be playing is gone (a server
// that hangs, a card that vanished without saying so): the stream fails rather than hang.
// A busy desktop server has been seen to stall for two seconds; this is well beyond that.
constexpr auto kStallLimit = std::chrono::seconds(5);
// The longest single poll(): a period. A server's wake-up may lag its free room (it counts
// room in its own steps), so the room is looked at again at least this often.
constexpr int kPollMs = static_cast<int>(AudioOut::kDevicePeriodMs);

// The open device, null when there is none.
snd_pcm_t* device = nullptr;
// Bytes of one frame, frames a second, and the device's buffer and period in frames.
std::size_t frameBytes = 1;
std::uint32_t rate = 8000;
snd_pcm_uframes_t bufferFrames = 0;
snd_pcm_uframes_t periodFrames = 1;
// Whether the device holds its queue on a pause; without it, a pause drops the queue.
bool canPause = false;
// AudioWake's descriptor first, then the device's.
std::vector<pollfd> pollSet;

enum class Wait : std::uint8_t { Ready, TimedOut, Interrupted, Failed };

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
    // sink rather than a hang; it stays non-blocking, all waits being our own polls.
    const int opened = snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) {
        device = nullptr;
        noteOpenFailure(snd_strerror(opened));
        return false;
    }
    const int count = snd_pcm_poll_descriptors_count(device);
    if (count <= 0) {
        closeAlsa();
        noteOpenFailure("the device gives no descriptors to wait on");
        return false;
    }
    pollSet.assign(static_cast<std::size_t>(count) + 1, pollfd{});
    AudioWake::taken();  // an interrupt meant for the last stream is not this one's
    return true;
}

// Brings the device back after an underrun (EPIPE) or a suspend (ESTRPIPE); false when
// it cannot be, or the error is of another kind (a device that went away).
bool recover(long error) {
    if (error == -EAGAIN || error == -EINTR) return true;
    if (error == -EPIPE) return snd_pcm_prepare(device) >= 0;
    if (error == -ESTRPIPE) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int resumed = snd_pcm_resume(device);
            if (resumed == 0) return true;
            if (resumed != -EAGAIN) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return snd_pcm_prepare(device) >= 0;  // a device that cannot resume starts afresh
    }
    return false;
}

// Waits up to timeoutMs for room in the device's buffer (with onlyWake, for the time
// alone), or for AudioOut::interrupt().
Wait waitDevice(int timeoutMs, bool onlyWake = false) {
    pollSet[0] = pollfd{AudioWake::descriptor(), POLLIN, 0};
    const auto deviceCount = static_cast<unsigned>(pollSet.size() - 1);
    if (!onlyWake && snd_pcm_poll_descriptors(device, pollSet.data() + 1, deviceCount) < 0) return Wait::Failed;
    const int ready = poll(pollSet.data(), onlyWake ? 1 : pollSet.size(), timeoutMs);
    if (ready < 0) return errno == EINTR ? Wait::Ready : Wait::Failed;
    if ((pollSet[0].revents & POLLIN) != 0 && AudioWake::taken()) return Wait::Interrupted;
    if (ready == 0 || onlyWake) return Wait::TimedOut;
    unsigned short events = 0;
    if (snd_pcm_poll_descriptors_revents(device, pollSet.data() + 1, deviceCount, &events) < 0) return Wait::Failed;
    if ((events & POLLOUT) == 0 && (events & (POLLERR | POLLNVAL)) == 0) return Wait::TimedOut;  // woken for nothing
    if ((events & (POLLERR | POLLNVAL)) != 0) {
        // An underrun or a suspend shows here too, and is recovered by the next write;
        // any other error state is a device that went away.
        const snd_pcm_state_t state = snd_pcm_state(device);
        if (state != SND_PCM_STATE_XRUN && state != SND_PCM_STATE_SUSPENDED) return Wait::Failed;
    }
    return Wait::Ready;
}

bool configure(const AudioOut::Format& format) {
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    snd_pcm_sw_params_alloca(&software);
    const snd_pcm_format_t sampleFormat = format.bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
    unsigned bufferUs = AudioOut::kDeviceBufferMs * 1000u;
    unsigned periodUs = AudioOut::kDevicePeriodMs * 1000u;
    if (snd_pcm_hw_params_any(device, hardware) < 0 || snd_pcm_hw_params_set_rate_resample(device, hardware, 1) < 0 ||
        snd_pcm_hw_params_set_access(device, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(device, hardware, sampleFormat) < 0 ||
        snd_pcm_hw_params_set_channels(device, hardware, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate(device, hardware, format.rate, 0) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(device, hardware, &bufferUs, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_time_near(device, hardware, &periodUs, nullptr) < 0 ||
        snd_pcm_hw_params(device, hardware) < 0) {
        return false;
    }
    canPause = snd_pcm_hw_params_can_pause(hardware) == 1;
    if (snd_pcm_get_params(device, &bufferFrames, &periodFrames) < 0 || periodFrames == 0) return false;
    // Output starts once the buffer is full, and a wait ends when a period is free.
    return snd_pcm_sw_params_current(device, software) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(device, software, bufferFrames) >= 0 &&
           snd_pcm_sw_params_set_avail_min(device, software, periodFrames) >= 0 &&
           snd_pcm_sw_params(device, software) >= 0;
}

bool setAlsaFormat(const AudioOut::Format& format) {
    snd_pcm_drop(device);  // what the old format left has been drained by now
    frameBytes = format.frameBytes();
    rate = format.rate;
    return configure(format);
}

std::size_t writeAlsa(const std::uint8_t* frames, std::size_t count) {
    std::size_t done = 0;
    SteadyClock::time_point lastProgress = SteadyClock::now();
    // Set once a wait has ended (the device said it can take frames, or a period passed):
    // whatever room there is then is filled at once.
    bool deviceReady = false;
    while (done < count) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(device);
        if (room < 0) {
            if (!recover(room)) return AudioOut::kFailed;
            continue;
        }
        // Written a period at a time: the device is woken no more often than it needs.
        const std::size_t want = std::min<std::size_t>(count - done, periodFrames);
        if (static_cast<std::size_t>(room) < want && !(deviceReady && room > 0)) {
            if (SteadyClock::now() - lastProgress > kStallLimit) return AudioOut::kFailed;
            const Wait wait = waitDevice(kPollMs);
            if (wait == Wait::Interrupted) return done;
            if (wait == Wait::Failed) return AudioOut::kFailed;
            deviceReady = true;
            continue;
        }
        deviceReady = false;
        const snd_pcm_sframes_t written = snd_pcm_writei(device, frames + done * frameBytes,
                                                         std::min<std::size_t>(count - done, static_cast<std::size_t>(room)));
        if (written < 0) {
            if (!recover(written)) return AudioOut::kFailed;
            continue;
        }
        done += static_cast<std::size_t>(written);
        lastProgress = SteadyClock::now();
    }
    return done;
}

// A device that cannot hold its queue loses it: the pause is at once either way.
void pauseAlsa(bool on) {
    const snd_pcm_state_t state = snd_pcm_state(device);
    if (canPause && (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PAUSED)) {
        snd_pcm_pause(device, on ? 1 : 0);
    } else if (on && state == SND_PCM_STATE_RUNNING) {
        snd_pcm_drop(device);
        snd_pcm_prepare(device);
    }
}

// The queue is waited out in our own polls (a stop or pause cuts the wait at once) down
// to its last period; then the device is drained. A sound server may still hold sound when
// its delay says 0 (PipeWire's pulse server did: 7 to 28 ms of every play's end were
// lost), and it may stop taking the last of a stream until told that it is the end (the
// same server's delay stood still at 40 to 100 ms). That last wait is short, and the
// device is stopped once it is over.
bool drainAlsa() {
    // A stream shorter than the buffer never reached its start threshold.
    if (snd_pcm_state(device) == SND_PCM_STATE_PREPARED &&
        snd_pcm_avail_update(device) < static_cast<snd_pcm_sframes_t>(bufferFrames)) {
        snd_pcm_start(device);
    }
    const SteadyClock::time_point giveUp =
        SteadyClock::now() + std::chrono::milliseconds(AudioOut::kDeviceBufferMs) + kStallLimit;
    snd_pcm_sframes_t lastQueued = -1;
    for (;;) {
        const snd_pcm_state_t state = snd_pcm_state(device);
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) return true;  // nothing is playing
        if (SteadyClock::now() > giveUp) return true;
        snd_pcm_sframes_t queued = 0;
        if (state == SND_PCM_STATE_RUNNING && snd_pcm_delay(device, &queued) >= 0 &&
            queued > static_cast<snd_pcm_sframes_t>(periodFrames) && queued != lastQueued) {
            lastQueued = queued;
            const long ms = (static_cast<long>(queued) - static_cast<long>(periodFrames)) * 1000 / static_cast<long>(rate) + 1;
            if (waitDevice(static_cast<int>(std::min<long>(ms, kPollMs)), true) == Wait::Interrupted) return false;
            continue;
        }
        // What the device still holds is played out; a device opened without blocking may
        // answer -EAGAIN and go on draining, waited for here.
        if (snd_pcm_drain(device) != -EAGAIN) return true;
        if (waitDevice(5, true) == Wait::Interrupted) return false;
    }
}

void dropAlsa() {
    snd_pcm_drop(device);
    snd_pcm_prepare(device);
}

}  // namespace

const AudioBackend alsaBackend{openAlsa, setAlsaFormat, writeAlsa, pauseAlsa, drainAlsa, dropAlsa, closeAlsa};
