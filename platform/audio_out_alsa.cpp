// The host's default ALSA playback device.
//
// The device is kept non-blocking and every wait is a poll() on its descriptors together
// with AudioWake's, so a stop or pause asked for on another thread ends the wait at once;
// what is queued is then dropped or held by the device, never drained first.
//
// A sound server that stops answering (stopped, hung) can keep a call of the library
// waiting for ever: opening, preparing after an underrun, starting, dropping, pausing all
// wait for the server's reply. So every call is made on a thread of the stream's own, and
// the player waits for it with a limit; a call that does not return within it is a device
// that stopped answering, never called again this run, its thread left to the end of the
// process.
//
// The sound library is opened only at the first open of the device, so a run that plays
// nothing does not pay for loading it; without it there is no device, as without a card.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/audio_out.h"

namespace {

// The library's entry points this file calls, each through Asound's pointer of that name.
#define KLARON_ASOUND_FUNCTIONS(F)                                                                                    \
    F(snd_lib_error_set_handler)                                                                                       \
    F(snd_strerror)                                                                                                    \
    F(snd_pcm_open)                                                                                                    \
    F(snd_pcm_close)                                                                                                   \
    F(snd_pcm_poll_descriptors_count)                                                                                  \
    F(snd_pcm_poll_descriptors)                                                                                        \
    F(snd_pcm_poll_descriptors_revents)                                                                                \
    F(snd_pcm_state)                                                                                                   \
    F(snd_pcm_prepare)                                                                                                 \
    F(snd_pcm_resume)                                                                                                  \
    F(snd_pcm_start)                                                                                                   \
    F(snd_pcm_drop)                                                                                                    \
    F(snd_pcm_drain)                                                                                                   \
    F(snd_pcm_pause)                                                                                                   \
    F(snd_pcm_avail_update)                                                                                            \
    F(snd_pcm_delay)                                                                                                   \
    F(snd_pcm_writei)                                                                                                  \
    F(snd_pcm_get_params)                                                                                              \
    F(snd_pcm_hw_params_sizeof)                                                                                        \
    F(snd_pcm_hw_params_any)                                                                                           \
    F(snd_pcm_hw_params_set_rate_resample)                                                                             \
    F(snd_pcm_hw_params_set_access)                                                                                    \
    F(snd_pcm_hw_params_set_format)                                                                                    \
    F(snd_pcm_hw_params_set_channels)                                                                                  \
    F(snd_pcm_hw_params_set_rate)                                                                                      \
    F(snd_pcm_hw_params_set_buffer_time_near)                                                                          \
    F(snd_pcm_hw_params_set_period_time_near)                                                                          \
    F(snd_pcm_hw_params_can_pause)                                                                                     \
    F(snd_pcm_hw_params)                                                                                               \
    F(snd_pcm_sw_params_sizeof)                                                                                        \
    F(snd_pcm_sw_params_current)                                                                                       \
    F(snd_pcm_sw_params_set_start_threshold)                                                                           \
    F(snd_pcm_sw_params_set_avail_min)                                                                                 \
    F(snd_pcm_sw_params)

struct Asound {
#define KLARON_ASOUND_POINTER(name) decltype(&::name) name = nullptr;
    KLARON_ASOUND_FUNCTIONS(KLARON_ASOUND_POINTER)
#undef KLARON_ASOUND_POINTER
};

// Why there is no device when the library itself is missing or is not the one built for.
constexpr const char* kNoLibrary = "the sound library " KLARON_ASOUND_LIBRARY " could not be loaded";

// The library's entry points, loaded at the first call; null when it cannot be opened or
// lacks one of them. Loaded once: it stays for the rest of the process.
const Asound* loadAsound() {
    static const Asound* const loaded = []() -> const Asound* {
        static Asound entries;
        void* library = dlopen(KLARON_ASOUND_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        bool complete = true;
#define KLARON_ASOUND_FIND(name)                                                                                       \
    entries.name = reinterpret_cast<decltype(entries.name)>(dlsym(library, #name));                                   \
    complete = complete && entries.name != nullptr;
        KLARON_ASOUND_FUNCTIONS(KLARON_ASOUND_FIND)
#undef KLARON_ASOUND_FIND
        return complete ? &entries : nullptr;
    }();
    return loaded;
}

// Set by the first open that found the library; every call below is made through it.
const Asound* asound = nullptr;

using SteadyClock = std::chrono::steady_clock;

// A device that takes nothing for this long while it should be playing is gone (a server
// that hangs, a card that vanished without saying so): the stream fails rather than hang.
// A busy desktop server has been seen to stall for two seconds; this is well beyond that.
constexpr auto kStallLimit = std::chrono::seconds(5);
// The longest single poll(): two periods. The device wakes its writer when a period is
// free; a server's wake-up may lag its free room (it counts room in its own steps), so the
// room is looked at again at least this often. A limit of one period ran out just before
// a pulse server's wake, and cost a second, tiny write every period.
constexpr int kPollMs = static_cast<int>(2 * AudioOut::kDevicePeriodMs);

// The open device, null when there is none.
snd_pcm_t* device = nullptr;
// Set once the device stopped answering (it took nothing for kStallLimit, or did not
// open within it). A sound server that hangs can keep any later call waiting inside the
// library for ever, so none is made again this run: the device is left as it is, and
// the end of the process closes it.
std::atomic<bool> hung{false};
// When the device last took frames from a write, or the last call to it began; only a
// write's limit counts from it.
std::atomic<SteadyClock::time_point> lastTaken{};
// The device is always given signed 16-bit samples, whose silence is zero bytes. A sound
// server that fills a gap or a stream's end with zero bytes whatever the format (PipeWire's
// pulse server does) makes unsigned 8-bit sound click at full scale there; widened, the
// same sound is exact and such a fill is silent.
// Whether the sound is 8-bit and widened, bytes of one of the device's frames, frames a
// second, and the device's buffer and period in frames.
bool widen = true;
std::size_t frameBytes = 2;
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

void closeDevice() {
    if (device != nullptr) asound->snd_pcm_close(device);
    device = nullptr;
}

// Opened without waiting for the device itself, so that one held by another program
// means the silent sink rather than a hang; it stays non-blocking, all waits being our
// own polls. When it cannot be opened, reason says why, in ALSA's words.
bool openDevice(const char*& reason) {
    asound->snd_lib_error_set_handler(quietErrors);
    const int opened = asound->snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) {
        device = nullptr;
        reason = asound->snd_strerror(opened);
        return false;
    }
    const int count = asound->snd_pcm_poll_descriptors_count(device);
    if (count <= 0) {
        closeDevice();
        reason = "the device gives no descriptors to wait on";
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
    if (error == -EPIPE) return asound->snd_pcm_prepare(device) >= 0;
    if (error == -ESTRPIPE) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int resumed = asound->snd_pcm_resume(device);
            if (resumed == 0) return true;
            if (resumed != -EAGAIN) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return asound->snd_pcm_prepare(device) >= 0;  // a device that cannot resume starts afresh
    }
    return false;
}

// Waits up to timeoutMs for room in the device's buffer (with onlyWake, for the time
// alone), or for AudioOut::interrupt().
Wait waitDevice(int timeoutMs, bool onlyWake = false) {
    pollSet[0] = pollfd{AudioWake::descriptor(), POLLIN, 0};
    const auto deviceCount = static_cast<unsigned>(pollSet.size() - 1);
    if (!onlyWake && asound->snd_pcm_poll_descriptors(device, pollSet.data() + 1, deviceCount) < 0) return Wait::Failed;
    const int ready = poll(pollSet.data(), onlyWake ? 1 : pollSet.size(), timeoutMs);
    if (ready < 0) return errno == EINTR ? Wait::Ready : Wait::Failed;
    if ((pollSet[0].revents & POLLIN) != 0 && AudioWake::taken()) return Wait::Interrupted;
    if (ready == 0 || onlyWake) return Wait::TimedOut;
    unsigned short events = 0;
    if (asound->snd_pcm_poll_descriptors_revents(device, pollSet.data() + 1, deviceCount, &events) < 0) {
        return Wait::Failed;
    }
    if ((events & POLLOUT) == 0 && (events & (POLLERR | POLLNVAL)) == 0) return Wait::TimedOut;  // woken for nothing
    if ((events & (POLLERR | POLLNVAL)) != 0) {
        // An underrun or a suspend shows here too, and is recovered by the next write;
        // any other error state is a device that went away.
        const snd_pcm_state_t state = asound->snd_pcm_state(device);
        if (state != SND_PCM_STATE_XRUN && state != SND_PCM_STATE_SUSPENDED) return Wait::Failed;
    }
    return Wait::Ready;
}

bool configure(const AudioOut::Format& format) {
    // The library's parameter blocks are of a size only it knows.
    std::vector<unsigned char> hardwareBlock(asound->snd_pcm_hw_params_sizeof());
    std::vector<unsigned char> softwareBlock(asound->snd_pcm_sw_params_sizeof());
    auto* hardware = reinterpret_cast<snd_pcm_hw_params_t*>(hardwareBlock.data());
    auto* software = reinterpret_cast<snd_pcm_sw_params_t*>(softwareBlock.data());
    unsigned bufferUs = AudioOut::kDeviceBufferMs * 1000u;
    unsigned periodUs = AudioOut::kDevicePeriodMs * 1000u;
    if (asound->snd_pcm_hw_params_any(device, hardware) < 0 ||
        asound->snd_pcm_hw_params_set_rate_resample(device, hardware, 1) < 0 ||
        asound->snd_pcm_hw_params_set_access(device, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        asound->snd_pcm_hw_params_set_format(device, hardware, SND_PCM_FORMAT_S16_LE) < 0 ||
        asound->snd_pcm_hw_params_set_channels(device, hardware, format.channels) < 0 ||
        asound->snd_pcm_hw_params_set_rate(device, hardware, format.rate, 0) < 0 ||
        asound->snd_pcm_hw_params_set_buffer_time_near(device, hardware, &bufferUs, nullptr) < 0 ||
        asound->snd_pcm_hw_params_set_period_time_near(device, hardware, &periodUs, nullptr) < 0 ||
        asound->snd_pcm_hw_params(device, hardware) < 0) {
        return false;
    }
    canPause = asound->snd_pcm_hw_params_can_pause(hardware) == 1;
    if (asound->snd_pcm_get_params(device, &bufferFrames, &periodFrames) < 0 || periodFrames == 0) return false;
    // Output starts once the buffer is full, and a wait ends when a period is free.
    return asound->snd_pcm_sw_params_current(device, software) >= 0 &&
           asound->snd_pcm_sw_params_set_start_threshold(device, software, bufferFrames) >= 0 &&
           asound->snd_pcm_sw_params_set_avail_min(device, software, periodFrames) >= 0 &&
           asound->snd_pcm_sw_params(device, software) >= 0;
}

bool setFormatDirect(const AudioOut::Format& format) {
    asound->snd_pcm_drop(device);  // what the old format left has been drained by now
    widen = format.bits == 8;
    frameBytes = format.channels * 2u;
    rate = format.rate;
    return configure(format);
}

// Writes at least atLeast of the count frames, and as many more as the device has room
// for: the queue is topped up to its full length at every write.
std::size_t writeDirect(const std::uint8_t* frames, std::size_t count, std::size_t atLeast) {
    std::size_t done = 0;
    SteadyClock::time_point lastProgress = SteadyClock::now();
    // Set once a wait has ended (the device said it can take frames, or its limit passed):
    // whatever room there is then is filled at once.
    bool deviceReady = false;
    // Set when the device said it had room and then took nothing: the next pass waits.
    bool tookNothing = false;
    while (done < atLeast) {
        // However the device answers (no room, room it then does not take, errors it
        // recovers from), five seconds without a frame taken is a device that stopped
        // answering.
        if (SteadyClock::now() - lastProgress > kStallLimit) return AudioOut::kFailed;
        const snd_pcm_sframes_t room = asound->snd_pcm_avail_update(device);
        if (room < 0 && room != -EAGAIN) {
            if (!recover(room)) return AudioOut::kFailed;
            continue;
        }
        // Written at least a period at a time: the device is woken no more often than it needs.
        const std::size_t want = std::min<std::size_t>(atLeast - done, periodFrames);
        const bool roomEnough = room > 0 && (static_cast<std::size_t>(room) >= want || deviceReady);
        if (!roomEnough || tookNothing) {
            const Wait wait = waitDevice(kPollMs);
            if (wait == Wait::Interrupted) return done;
            if (wait == Wait::Failed) return AudioOut::kFailed;
            deviceReady = true;
            tookNothing = false;
            continue;
        }
        deviceReady = false;
        const snd_pcm_sframes_t written = asound->snd_pcm_writei(device, frames + done * frameBytes,
                                                         std::min<std::size_t>(count - done, static_cast<std::size_t>(room)));
        if (written == 0 || written == -EAGAIN) {
            tookNothing = true;
            continue;
        }
        if (written < 0) {
            if (!recover(written)) return AudioOut::kFailed;
            continue;
        }
        done += static_cast<std::size_t>(written);
        lastProgress = SteadyClock::now();
        lastTaken = lastProgress;
    }
    return done;
}

// A device that cannot hold its queue loses it: the pause is at once either way.
void pauseDirect(bool on) {
    const snd_pcm_state_t state = asound->snd_pcm_state(device);
    if (canPause && (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PAUSED)) {
        asound->snd_pcm_pause(device, on ? 1 : 0);
    } else if (on && state == SND_PCM_STATE_RUNNING) {
        asound->snd_pcm_drop(device);
        asound->snd_pcm_prepare(device);
    }
}

// The queue is waited out in our own polls (a stop or pause cuts the wait at once) down
// to its last 50 ms; then the device is drained. A sound server may still hold sound when
// its delay says 0 (PipeWire's pulse server did: 7 to 28 ms of every play's end were
// lost), and it may stop taking the last of a stream until told that it is the end (the
// same server's delay stood still at 40 to 100 ms). That last wait is short, and the
// device is stopped once it is over. A server that stops answering inside the drain is
// the caller's limit's to catch.
bool drainDirect() {
    // A stream shorter than the buffer never reached its start threshold.
    if (asound->snd_pcm_state(device) == SND_PCM_STATE_PREPARED &&
        asound->snd_pcm_avail_update(device) < static_cast<snd_pcm_sframes_t>(bufferFrames)) {
        asound->snd_pcm_start(device);
    }
    const SteadyClock::time_point giveUp =
        SteadyClock::now() + std::chrono::milliseconds(AudioOut::kDeviceBufferMs) + kStallLimit;
    snd_pcm_sframes_t lastQueued = -1;
    const auto tail = static_cast<snd_pcm_sframes_t>(rate * AudioOut::kPieceMs / 1000);
    for (;;) {
        const snd_pcm_state_t state = asound->snd_pcm_state(device);
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) return true;  // nothing is playing
        if (SteadyClock::now() > giveUp) return true;
        snd_pcm_sframes_t queued = 0;
        if (state == SND_PCM_STATE_RUNNING && asound->snd_pcm_delay(device, &queued) >= 0 &&
            queued > tail && queued != lastQueued) {
            lastQueued = queued;
            const long ms = (static_cast<long>(queued) - static_cast<long>(tail)) * 1000 / static_cast<long>(rate) + 1;
            const long step = std::min<long>(ms, AudioOut::kPieceMs);
            if (waitDevice(static_cast<int>(step), true) == Wait::Interrupted) return false;
            continue;
        }
        // What the device still holds is played out; a device opened without blocking may
        // answer -EAGAIN and go on draining, waited for here.
        if (asound->snd_pcm_drain(device) != -EAGAIN) return true;
        if (waitDevice(5, true) == Wait::Interrupted) return false;
    }
}

void dropDirect() {
    asound->snd_pcm_drop(device);
    asound->snd_pcm_prepare(device);
}

// --- The stream's thread ---------------------------------------------------------------

// One stream's thread and the call it is handed. Shared with that thread, so that one left
// behind in a call never touches what the player has freed: what it writes comes from here.
struct DeviceThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<long()> call;  // the call to make; empty when none
    bool busy = false;           // a call is handed over and has not returned
    bool quit = false;
    long result = 0;
    // What the player has written and the device not yet taken: gathered up to a period,
    // then sent as the device has room (the rest at the drain). Touched by the player only
    // while no call is under way, by the thread only inside one.
    std::vector<std::uint8_t> frames;
    // Set by sound written since the silence that ends a stream was last gathered.
    bool owesEndSilence = false;
    const char* openFailure = nullptr;  // why the open failed, when it did
};

std::shared_ptr<DeviceThread> deviceThread;

// Limits on a call: a write and a drain wait for the device themselves, and fail when it
// takes nothing for kStallLimit; any call still under way a second after that is stuck.
constexpr auto kCallLimit = kStallLimit + std::chrono::seconds(1);
// A write's limit runs from the last frame the device took, not from the write's start: a
// write begins with the device taking frames, and a server that stops answering may keep
// the library waiting inside the write's next call; counted from the start, that cost the
// time the write had already spent.
constexpr auto kWriteLimit = kStallLimit + std::chrono::milliseconds(2 * kPollMs);
constexpr auto kDrainLimit = kCallLimit + std::chrono::milliseconds(AudioOut::kDeviceBufferMs);
// Why an open gave up on a server that took the connection and then said nothing.
constexpr const char* kNoAnswer = "the sound server did not answer within 5 s";
static_assert(kStallLimit == std::chrono::seconds(5), "kNoAnswer names the open's limit");

// Each side notifies after letting go of the lock, so that the one woken does not wake
// only to wait for it.
void serve(const std::shared_ptr<DeviceThread>& thread) {
    std::unique_lock lock(thread->mutex);
    for (;;) {
        thread->changed.wait(lock, [&] { return thread->call || thread->quit; });
        if (!thread->call) return;
        const std::function<long()> call = std::move(thread->call);
        thread->call = nullptr;
        lock.unlock();
        const long result = call();
        lock.lock();
        thread->result = result;
        thread->busy = false;
        lock.unlock();
        thread->changed.notify_all();
        lock.lock();
    }
}

// Makes a call on the stream's thread and gives its result; false when there is no such
// thread, the device stopped answering before, or the call has not returned within limit
// (the device has stopped answering now): within limit of its start, or for a write
// (fromLastTaken), of the last frame the device took.
bool within(SteadyClock::duration limit, std::function<long()> call, long& result, bool fromLastTaken = false) {
    const std::shared_ptr<DeviceThread> thread = deviceThread;
    if (hung || thread == nullptr) return false;
    const SteadyClock::time_point started = SteadyClock::now();
    lastTaken = started;
    const auto deadline = [&] { return (fromLastTaken ? lastTaken.load() : started) + limit; };
    std::unique_lock lock(thread->mutex);
    thread->call = std::move(call);
    thread->busy = true;
    lock.unlock();
    thread->changed.notify_all();
    lock.lock();
    while (!thread->changed.wait_until(lock, deadline(), [&] { return !thread->busy; })) {
        if (SteadyClock::now() < deadline()) continue;  // the device took frames meanwhile
        hung = true;
        deviceThread = nullptr;  // left to the end of the process
        return false;
    }
    result = thread->result;
    return true;
}

void endThread() {
    const std::shared_ptr<DeviceThread> thread = deviceThread;
    deviceThread = nullptr;
    if (thread == nullptr) return;
    const std::lock_guard lock(thread->mutex);
    thread->quit = true;
    thread->changed.notify_all();
}

// --- The back-end's operations ---------------------------------------------------------

bool openAlsa() {
    if (hung) {
        noteOpenFailure(kNoAnswer);
        return false;
    }
    asound = loadAsound();
    if (asound == nullptr) {
        noteOpenFailure(kNoLibrary);
        return false;
    }
    auto thread = std::make_shared<DeviceThread>();
    try {
        std::thread([thread] { serve(thread); }).detach();
    } catch (const std::system_error&) {
        noteOpenFailure("no thread could be started for the device's calls");
        return false;  // no thread to make the device's calls: no device
    }
    deviceThread = thread;
    long opened = 0;
    // A server that took the connection but does not answer counts as no device. Its
    // thread may still write the reason later, so the reason is read only from a call
    // that returned.
    if (!within(kStallLimit, [thread] { return openDevice(thread->openFailure) ? 1L : 0L; }, opened)) {
        noteOpenFailure(kNoAnswer);
    } else if (opened != 0) {
        return true;
    } else {
        noteOpenFailure(thread->openFailure);
    }
    endThread();
    return false;
}

bool setAlsaFormat(const AudioOut::Format& format) {
    if (deviceThread != nullptr) deviceThread->frames.clear();  // drained before a new format; nothing is left
    long done = 0;
    return within(kCallLimit, [format] { return setFormatDirect(format) ? 1L : 0L; }, done) && done != 0;
}

// Sends what is gathered, in one call that waits for room and writes: at least a period of
// it and as much more as the device has room for (with whole set, all of it). Answers false
// when the device failed or stopped answering; what it did not take (a stop or a pause cut
// the wait short, or there was no room for it) stays gathered.
bool sendGathered(const std::shared_ptr<DeviceThread>& thread, bool whole) {
    const std::size_t count = thread->frames.size() / frameBytes;
    const std::size_t atLeast = whole ? count : std::min<std::size_t>(count, periodFrames);
    if (count == 0) return true;
    long written = 0;
    const bool returned = within(kWriteLimit, [thread, count, atLeast] {
        const std::size_t done = writeDirect(thread->frames.data(), count, atLeast);
        return done == AudioOut::kFailed ? -1L : static_cast<long>(done);
    }, written, true);
    if (!returned || written < 0) {
        // It failed, or took nothing for kStallLimit: the run ends with the driver's error,
        // and nothing more is asked of a device that may not answer.
        if (returned) hung = true;
        return false;
    }
    const auto sent = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(written) * frameBytes);
    thread->frames.erase(thread->frames.begin(), thread->frames.begin() + sent);
    return true;
}

// Every frame is taken at once; the device is handed them at least a period at a time
// (whatever its length, each write costs the server's library the same round of locks and
// wake-ups).
std::size_t writeAlsa(const std::uint8_t* frames, std::size_t count) {
    const std::shared_ptr<DeviceThread> thread = deviceThread;
    if (hung || thread == nullptr) return AudioOut::kFailed;
    std::vector<std::uint8_t>& gathered = thread->frames;
    if (widen) {
        // Each unsigned byte b becomes the sample (b - 128) * 256, little-endian.
        const std::size_t bytes = count * frameBytes / 2;
        const std::size_t from = gathered.size();
        gathered.resize(from + 2 * bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            gathered[from + 2 * i] = 0;
            gathered[from + 2 * i + 1] = static_cast<std::uint8_t>(frames[i] ^ 0x80u);
        }
    } else {
        gathered.insert(gathered.end(), frames, frames + count * frameBytes);
    }
    if (count > 0) thread->owesEndSilence = true;
    if (thread->frames.size() < periodFrames * frameBytes) return count;
    return sendGathered(thread, false) ? count : AudioOut::kFailed;
}

void pauseAlsa(bool on) {
    long ignored = 0;
    within(kCallLimit, [on] {
        pauseDirect(on);
        return 0L;
    }, ignored);
}

// Silence after the sound (AudioOut::kEndSilenceMs of it), once for each end.
void endOnSilence(DeviceThread& thread) {
    if (!thread.owesEndSilence) return;
    const std::size_t frames = std::max<std::size_t>(1, rate * AudioOut::kEndSilenceMs / 1000);
    thread.frames.insert(thread.frames.end(), frames * frameBytes, 0);
    thread.owesEndSilence = false;
}

// What is gathered goes first, then the device plays out what it holds.
bool drainAlsa() {
    const std::shared_ptr<DeviceThread> thread = deviceThread;
    if (hung || thread == nullptr) return true;  // nothing more to wait for
    endOnSilence(*thread);
    if (!sendGathered(thread, true)) return true;
    if (!thread->frames.empty()) return false;  // cut short by a stop or a pause
    long drained = 1;
    if (!within(kDrainLimit, [] { return drainDirect() ? 1L : 0L; }, drained)) return true;
    return drained != 0;
}

void dropAlsa() {
    if (deviceThread != nullptr) {
        deviceThread->frames.clear();
        deviceThread->owesEndSilence = false;
    }
    long ignored = 0;
    within(kCallLimit, [] {
        dropDirect();
        return 0L;
    }, ignored);
}

void closeAlsa() {
    long ignored = 0;
    within(kCallLimit, [] {
        closeDevice();
        return 0L;
    }, ignored);
    endThread();
}

}  // namespace

const AudioBackend alsaBackend{openAlsa, setAlsaFormat, writeAlsa, pauseAlsa, drainAlsa, dropAlsa, closeAlsa};
