#include "platform/disk_voice_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

#include "platform/audio_out.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/voice_blocks.h"

namespace {

using StatusWord = std::atomic<std::uint16_t>;

// Set by functions 1 to 5, on the program's thread.
std::uint16_t basePort = 0x220;         // where the DSP must answer
std::uint16_t interruptLine = 5;        // the card's line
bool initialised = false;               // between a successful function 3 and function 9
std::vector<std::uint8_t> diskBuffer;   // the disk buffer, bufferUnits x 4 KB

// Shared with the playing thread.
StatusWord ownStatus{0};                            // where the status word points until function 5
std::atomic<StatusWord*> statusWord{&ownStatus};    // the word the driver reports through
std::atomic<bool> speakerOn{true};                  // off: silence goes out in place of samples
std::atomic<std::uint16_t> lastError{DiskVoiceDriver::None};
std::atomic<bool> running{false};                   // the playing thread has not finished
std::atomic<bool> stopRequested{false};
std::atomic<bool> pauseRequested{false};
std::mutex requestMutex;                            // guards the waits on the two requests above
std::condition_variable requestChanged;
// Held by the playing thread while it uses the file handle, so that once Stop has
// returned the thread never touches the handle again (the program closes it next).
std::mutex fileMutex;
Files::Handle playFile = Files::kNoHandle;
pthread_t player{};
bool playerJoinable = false;
// Signalled as the player's last act, so that Terminate can wait for it with a limit.
std::mutex finishedMutex;
std::condition_variable playerFinished;
// Set when Terminate had to leave the player behind, inside a call to a sound device
// that stopped answering: the device is gone for this run, and the thread is never
// joined (the end of the process ends it).
bool playerLost = false;
// One call into the driver at a time: the program's thread and its signal handling may
// both call (a signal's way out closes the driver). Stop takes no part: it only asks.
std::mutex entryMutex;

// How long Terminate waits for the player. A device that takes nothing for five seconds
// fails the stream by itself; one stuck inside a call never comes back. On a way out
// nothing is waited for beyond a moment: the process's end closes what is left.
constexpr auto kPlayerEndLimit = std::chrono::seconds(6);
constexpr auto kPlayerEndLimitOnExit = std::chrono::milliseconds(250);

// The player's thread runs the walk and the sound library's calls: a stack of its own
// size, far below the default, lets it start where memory is short.
constexpr std::size_t kPlayerStackBytes = 1024 * 1024;

void stop();

// A program that ends with output still running (or finished and not yet terminated)
// must not leave a joinable thread to the exit: its destruction would abort the
// process. Declared after the state above, so this ends first.
struct PlayerAtExit {
    PlayerAtExit() = default;
    PlayerAtExit(const PlayerAtExit&) = delete;
    PlayerAtExit& operator=(const PlayerAtExit&) = delete;
    ~PlayerAtExit() {
        if (!playerJoinable) return;
        stop();
        pthread_join(player, nullptr);
        playerJoinable = false;
    }
} playerAtExit;

// The program's thread may be asleep waiting for the word to change: it is woken.
void report(std::uint16_t value) {
    statusWord.load()->store(value);
    Clock::wake();
}

void fail(DiskVoiceDriver::Error error) {
    std::uint16_t none = DiskVoiceDriver::None;
    lastError.compare_exchange_strong(none, error);  // the first error is the one reported
}

// --- The disk buffer over the file handle ----------------------------------------------

// File offset of the buffer's first byte, bytes in it, and the next byte to hand out.
std::int64_t bufferStart = 0;
std::size_t bufferFill = 0;
std::size_t bufferCursor = 0;

bool refill() {
    const std::lock_guard<std::mutex> hold(fileMutex);
    if (stopRequested.load()) return false;
    bufferStart += static_cast<std::int64_t>(bufferFill);
    bufferFill = 0;
    bufferCursor = 0;
    const std::int64_t got = Files::read(playFile, diskBuffer.data(), static_cast<std::int64_t>(diskBuffer.size()));
    if (got < 0) {
        fail(DiskVoiceDriver::ReadFailed);
        return false;
    }
    bufferFill = static_cast<std::size_t>(got);
    return got > 0;
}

// Copies up to count bytes; fewer at the end of the file, on a read error or a stop.
std::size_t take(std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (bufferCursor == bufferFill && !refill()) break;
        const std::size_t part = std::min(count - done, bufferFill - bufferCursor);
        std::copy_n(diskBuffer.data() + bufferCursor, part, to + done);
        bufferCursor += part;
        done += part;
    }
    return done;
}

std::int64_t offset() { return bufferStart + static_cast<std::int64_t>(bufferCursor); }

// Moves to a file offset: within the buffer when it holds it, else through the handle.
bool seekTo(std::int64_t target) {
    if (target >= bufferStart && target <= bufferStart + static_cast<std::int64_t>(bufferFill)) {
        bufferCursor = static_cast<std::size_t>(target - bufferStart);
        return true;
    }
    const std::lock_guard<std::mutex> hold(fileMutex);
    if (stopRequested.load()) return false;
    if (!Files::seek(playFile, target)) {
        fail(DiskVoiceDriver::ReadFailed);
        return false;
    }
    bufferStart = target;
    bufferFill = 0;
    bufferCursor = 0;
    return true;
}

bool skip(std::uint32_t count) { return seekTo(offset() + count); }

std::uint32_t little(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// --- Output ----------------------------------------------------------------------------

// The format the output runs in; rate 0 before the first sound.
AudioOut::Format current{};
// Frames sent since the last repeat start: a loop over nothing is not repeated.
std::uint64_t framesSent = 0;

// Holds while paused; false once a stop is asked for.
bool holdWhilePaused() {
    if (pauseRequested.load() && !stopRequested.load()) {
        AudioOut::pause();
        std::unique_lock<std::mutex> lock(requestMutex);
        requestChanged.wait(lock, [] { return !pauseRequested.load() || stopRequested.load(); });
        lock.unlock();
        AudioOut::resume();
    }
    return !stopRequested.load();
}

// Waits until what was sent has been heard, holding through pauses; false on a stop.
bool playOut() {
    while (!AudioOut::drain()) {
        if (!holdWhilePaused()) return false;
    }
    return !stopRequested.load();
}

bool useFormat(const AudioOut::Format& format) {
    if (format == current) return true;  // same format: the stream runs on without a seam
    if (format.rate > VoiceBlocks::kHighestRate) {
        fail(DiskVoiceDriver::BadBlock);
        return false;
    }
    if (current.rate != 0 && !playOut()) return false;
    if (!AudioOut::setFormat(format)) {
        fail(DiskVoiceDriver::OutputFailed);
        return false;
    }
    current = format;
    return true;
}

std::uint8_t silenceByte() { return current.bits == 16 ? 0x00 : 0x80; }

bool send(std::uint8_t* frames, std::size_t count) {
    if (!speakerOn.load()) std::fill_n(frames, count * current.frameBytes(), silenceByte());
    std::size_t done = 0;
    while (done < count) {
        const std::size_t took = AudioOut::write(frames + done * current.frameBytes(), count - done);
        if (took == AudioOut::kFailed) {
            fail(DiskVoiceDriver::OutputFailed);
            return false;
        }
        done += took;
        framesSent += took;
        // A write cut short by a stop or pause request comes back with what it took.
        if (done < count && !holdWhilePaused()) return false;
    }
    return true;
}

// The piece the output is sent in.
std::size_t chunkFrames() { return std::max<std::size_t>(1, current.rate * AudioOut::kPieceMs / 1000); }

// Plays length bytes of samples from the file in the given format.
bool playSamples(std::uint32_t length, const AudioOut::Format& format) {
    if (!useFormat(format)) return false;
    const std::size_t frameBytes = format.frameBytes();
    std::vector<std::uint8_t> chunk(chunkFrames() * frameBytes);
    std::uint32_t left = length;
    while (left >= frameBytes) {
        if (!holdWhilePaused()) return false;
        const std::size_t want = std::min<std::size_t>(left - left % frameBytes, chunk.size());
        const std::size_t got = take(chunk.data(), want);
        left -= static_cast<std::uint32_t>(got);
        if (got / frameBytes > 0 && !send(chunk.data(), got / frameBytes)) return false;
        if (got < want) return false;  // the file ends inside the block
    }
    return skip(left);  // a trailing part of a frame is not played
}

bool playSilence(std::uint32_t samples, std::uint32_t rate) {
    if (current.rate == 0 && !useFormat(AudioOut::Format{rate, 1, 8})) return false;
    // Silence goes out in the running format, as long as it lasts at its own rate, so a
    // pause in the sound never costs a change of format.
    std::uint64_t left = static_cast<std::uint64_t>(samples) * current.rate / rate;
    std::vector<std::uint8_t> chunk(chunkFrames() * current.frameBytes(), silenceByte());
    while (left > 0) {
        if (!holdWhilePaused()) return false;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkFrames()));
        if (!send(chunk.data(), count)) return false;
        left -= count;
    }
    return true;
}

// --- The block walk --------------------------------------------------------------------

struct Repeat {
    bool active;
    std::int64_t start;      // offset of the first block of the loop
    std::uint16_t left;      // repetitions still to come; endless at 0xFFFF
};

// What the walk carries from one block to the next.
struct Walk {
    std::optional<AudioOut::Format> extended;  // a type 8 block's format, for the sound block after it
    Repeat repeat{false, 0, 0};
};

// One block, once its fixed fields are read: `rest` bytes of data follow them. Each
// returns false when output is to end (stop, error, end of file).
using BlockAction = bool (*)(const std::uint8_t* fields, std::uint32_t rest, Walk& walk);

bool soundBlock(const std::uint8_t* fields, std::uint32_t rest, Walk& walk) {
    AudioOut::Format format{VoiceBlocks::rateOfTimeConstant(fields[0]), 1, 8};
    if (walk.extended.has_value()) {
        format = *walk.extended;  // the type 8 block before it decides rate and channels
        walk.extended.reset();
    } else if (fields[1] != 0) {
        fail(DiskVoiceDriver::PackedData);
        return false;
    }
    return playSamples(rest, format);
}

bool continuationBlock(const std::uint8_t*, std::uint32_t rest, Walk&) {
    if (current.rate == 0) {
        fail(DiskVoiceDriver::BadBlock);
        return false;
    }
    return playSamples(rest, current);
}

bool silenceBlock(const std::uint8_t* fields, std::uint32_t rest, Walk&) {
    return playSilence(little(fields, 2) + 1u, VoiceBlocks::rateOfTimeConstant(fields[2])) && skip(rest);
}

bool markerBlock(const std::uint8_t* fields, std::uint32_t rest, Walk&) {
    // A marker of 0 would read as the end of output, so it leaves the word alone.
    const auto marker = static_cast<std::uint16_t>(little(fields, 2));
    if (marker != 0) report(marker);
    return skip(rest);
}

bool repeatStartBlock(const std::uint8_t* fields, std::uint32_t rest, Walk& walk) {
    walk.repeat = Repeat{true, offset() + rest, static_cast<std::uint16_t>(little(fields, 2))};
    framesSent = 0;
    return skip(rest);
}

bool repeatEndBlock(const std::uint8_t*, std::uint32_t rest, Walk& walk) {
    Repeat& repeat = walk.repeat;
    if (!skip(rest)) return false;
    if (!repeat.active) return true;
    if (framesSent == 0 || repeat.left == 0) {  // done, or a loop over nothing
        repeat.active = false;
        return true;
    }
    if (repeat.left != VoiceBlocks::kEndlessRepeat) --repeat.left;
    framesSent = 0;
    return seekTo(repeat.start);
}

bool extendedBlock(const std::uint8_t* fields, std::uint32_t rest, Walk& walk) {
    const std::uint16_t channels = fields[3] == 0 ? 1 : 2;
    if (fields[2] != 0) {
        fail(DiskVoiceDriver::PackedData);
        return false;
    }
    walk.extended = AudioOut::Format{
        VoiceBlocks::rateOfExtended(static_cast<std::uint16_t>(little(fields, 2)), channels), channels, 8};
    return skip(rest);
}

bool newSoundBlock(const std::uint8_t* fields, std::uint32_t rest, Walk&) {
    const auto codec = static_cast<std::uint16_t>(little(fields + 6, 2));
    const std::optional<AudioOut::Format> format =
        VoiceBlocks::formatOfNewSound(little(fields, 4), fields[4], fields[5], codec);
    if (!format.has_value()) {
        fail(codec == 0 || codec == 4 ? DiskVoiceDriver::BadBlock : DiskVoiceDriver::PackedData);
        return false;
    }
    return playSamples(rest, *format);
}

bool passOver(const std::uint8_t*, std::uint32_t rest, Walk&) { return skip(rest); }

// The block types: the size of the fixed fields before each one's data, and what is
// done with it. Text, and types this driver does not know, are passed over.
struct BlockType {
    std::uint8_t type;
    std::uint32_t fieldSize;
    BlockAction action;
};

constexpr std::uint32_t kLongestFields = 12;

constexpr BlockType kBlockTypes[] = {
    {VoiceBlocks::Sound, 2, soundBlock},                     // time constant, packing
    {VoiceBlocks::Continuation, 0, continuationBlock},
    {VoiceBlocks::Silence, 3, silenceBlock},                 // length - 1, time constant
    {VoiceBlocks::Marker, 2, markerBlock},                   // the marker
    {VoiceBlocks::Text, 0, passOver},
    {VoiceBlocks::RepeatStart, 2, repeatStartBlock},         // the count
    {VoiceBlocks::RepeatEnd, 0, repeatEndBlock},
    {VoiceBlocks::Extended, 4, extendedBlock},               // time constant, packing, mode
    {VoiceBlocks::NewSound, kLongestFields, newSoundBlock},  // rate, bits, channels, codec, reserved
};
constexpr BlockType kUnknownBlock{0, 0, passOver};

const BlockType& blockType(std::uint8_t type) {
    for (const BlockType& row : kBlockTypes) {
        if (row.type == type) return row;
    }
    return kUnknownBlock;
}

// Plays one block; false when output is to end (end block, end of file, stop, error).
bool playBlock(Walk& walk) {
    std::uint8_t type = VoiceBlocks::End;
    if (take(&type, 1) != 1 || type == VoiceBlocks::End) return false;
    std::uint8_t lengthBytes[3];
    if (take(lengthBytes, 3) != 3) return false;
    const std::uint32_t length = little(lengthBytes, 3);

    const BlockType& row = blockType(type);
    if (length < row.fieldSize) {
        fail(DiskVoiceDriver::BadBlock);
        return false;
    }
    std::uint8_t fields[kLongestFields] = {};
    if (take(fields, row.fieldSize) != row.fieldSize) return false;
    return row.action(fields, length - row.fieldSize, walk);
}

// --- The chunk walk of a WAV file ------------------------------------------------------

// Whether the file being played is a RIFF WAVE file; set by Play before the thread starts.
bool playingWave = false;

// Plays the data chunk in the format of the fmt chunk before it; other chunks are passed
// over. A data chunk whose length runs past the end plays to the end of the file.
void playWave() {
    std::optional<AudioOut::Format> format;
    std::uint8_t header[VoiceBlocks::kWaveChunkHeaderSize];
    while (!stopRequested.load() && take(header, sizeof header) == sizeof header) {
        const std::uint32_t length = little(header + 4, 4);
        const std::uint32_t pad = length & 1;
        if (std::memcmp(header, "data", 4) == 0) {
            if (!format.has_value()) {
                fail(DiskVoiceDriver::BadBlock);
                return;
            }
            playSamples(length, *format);
            return;
        }
        if (std::memcmp(header, "fmt ", 4) != 0) {
            if (!skip(length) || !skip(pad)) return;
            continue;
        }
        std::uint8_t fields[VoiceBlocks::kWaveFormatFields] = {};
        const std::uint32_t wanted = std::min(length, VoiceBlocks::kWaveFormatFields);
        if (take(fields, wanted) != wanted) return;
        format = VoiceBlocks::formatOfWave(fields, length);
        if (!format.has_value()) {
            fail(DiskVoiceDriver::BadBlock);
            return;
        }
        if (!skip(length - wanted) || !skip(pad)) return;
    }
}

void finish() {
    {
        const std::lock_guard<std::mutex> lock(finishedMutex);
        running.store(false);
    }
    playerFinished.notify_all();
}

void playStream() {
    if (AudioOut::open() == AudioOut::Sink::None) {
        fail(DiskVoiceDriver::OutputFailed);  // the sound device alone was asked for
        report(0);
        finish();
        return;
    }
    current = AudioOut::Format{};
    framesSent = 0;
    Walk walk;
    try {
        if (playingWave) {
            playWave();
        } else {
            while (!stopRequested.load() && playBlock(walk)) {
            }
        }
    } catch (const std::bad_alloc&) {
        fail(DiskVoiceDriver::NoBuffer);  // a piece to send cannot be had
    }
    if (lastError.load() == DiskVoiceDriver::None && !stopRequested.load()) playOut();
    AudioOut::drop();  // after a stop or an error, at once; else there is nothing left
    AudioOut::close();
    report(0);
    finish();
}

// --- The functions ---------------------------------------------------------------------

// The DSP's ports, as offsets from the base port, and its answer to a reset.
constexpr std::uint16_t kDspReset = 0x06;
constexpr std::uint16_t kDspReadData = 0x0A;
constexpr std::uint16_t kDspReadStatus = 0x0E;  // bit 7: a byte waiting
constexpr std::uint8_t kByteWaiting = 0x80;
constexpr std::uint8_t kDspReady = 0xAA;

// A DSP answers at the port when a reset brings the ready byte.
bool dspAnswers(std::uint16_t port) {
    Cpu::out(static_cast<std::uint16_t>(port + kDspReset), 1);
    for (int pass = 0; pass < 8; ++pass) Cpu::noOperation();
    Cpu::out(static_cast<std::uint16_t>(port + kDspReset), 0);
    for (int poll = 0; poll < 1000; ++poll) {
        if ((Cpu::in(static_cast<std::uint16_t>(port + kDspReadStatus)) & kByteWaiting) != 0) {
            return Cpu::in(static_cast<std::uint16_t>(port + kDspReadData)) == kDspReady;
        }
    }
    return false;
}

void stop() {
    {
        const std::lock_guard<std::mutex> lock(requestMutex);
        stopRequested.store(true);
    }
    requestChanged.notify_all();
    AudioOut::interrupt();
    const std::lock_guard<std::mutex> hold(fileMutex);  // any read in progress has ended
}

// False when the player had to be left behind.
bool terminate() {
    stop();
    if (playerJoinable) {
        const auto limit = Process::exitBegun() ? std::chrono::steady_clock::duration(kPlayerEndLimitOnExit)
                                                : std::chrono::steady_clock::duration(kPlayerEndLimit);
        std::unique_lock<std::mutex> lock(finishedMutex);
        if (!playerFinished.wait_for(lock, limit, [] { return !running.load(); })) {
            lock.unlock();
            pthread_detach(player);
            playerJoinable = false;
            playerLost = true;
            fail(DiskVoiceDriver::OutputFailed);
            initialised = false;
            statusWord.store(&ownStatus);
            return false;  // the buffer stays: the player may still come back to it
        }
        lock.unlock();
        pthread_join(player, nullptr);
        playerJoinable = false;
    }
    std::vector<std::uint8_t>().swap(diskBuffer);
    initialised = false;
    statusWord.store(&ownStatus);
    return !playerLost;
}

std::uint16_t initialise(std::uintptr_t units) {
    if (initialised) terminate();
    lastError.store(DiskVoiceDriver::None);
    statusWord.store(&ownStatus);
    if (playerLost) {
        fail(DiskVoiceDriver::OutputFailed);  // the device stopped answering earlier in the run
    } else if (!dspAnswers(basePort)) {
        fail(DiskVoiceDriver::NoDsp);
    } else if (interruptLine != 2 && interruptLine != 3 && interruptLine != 5 && interruptLine != 7 &&
               interruptLine != 10) {
        fail(DiskVoiceDriver::BadInterruptLine);
    } else if (units == 0 || units > 16) {  // one real-mode segment at most
        fail(DiskVoiceDriver::NoBuffer);
    } else {
        try {
            diskBuffer.assign(units * 4096u, 0);
            initialised = true;
        } catch (const std::bad_alloc&) {
            fail(DiskVoiceDriver::NoBuffer);
        }
    }
    return lastError.load();
}

// A thread that cannot be had (a process or memory limit) is the driver's error.
bool startPlayer() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kPlayerStackBytes);
    const int failed = pthread_create(&player, &attributes, [](void*) -> void* {
        playStream();
        return nullptr;
    }, nullptr);
    pthread_attr_destroy(&attributes);
    playerJoinable = failed == 0;
    return playerJoinable;
}

std::uint16_t play(Files::Handle file) {
    if (!initialised) {
        lastError.store(DiskVoiceDriver::NotInitialised);
        return 1;
    }
    if (running.load()) {
        lastError.store(DiskVoiceDriver::Busy);
        return 1;
    }
    if (playerJoinable) {  // the last stream's thread has finished
        pthread_join(player, nullptr);
        playerJoinable = false;
    }
    std::uint8_t header[VoiceBlocks::kHeaderSize];
    std::optional<std::uint16_t> first;
    playingWave = false;
    if (Files::seek(file, 0) && Files::read(file, header, sizeof header) == static_cast<std::int64_t>(sizeof header)) {
        playingWave = VoiceBlocks::isWave(header, sizeof header);
        first = playingWave ? std::optional<std::uint16_t>{VoiceBlocks::kWaveHeaderSize}
                            : VoiceBlocks::firstBlock(header, sizeof header);
    }
    if (!first.has_value()) {
        lastError.store(DiskVoiceDriver::NotVoiceFile);
        return 1;
    }
    lastError.store(DiskVoiceDriver::None);
    stopRequested.store(false);
    pauseRequested.store(false);
    playFile = file;
    bufferStart = static_cast<std::int64_t>(sizeof header);
    bufferFill = 0;
    bufferCursor = 0;
    if (*first != sizeof header && !seekTo(*first)) return 1;
    report(0xFFFF);
    running.store(true);
    if (!startPlayer()) {
        running.store(false);
        report(0);
        lastError.store(DiskVoiceDriver::NoThread);
        return 1;
    }
    return 0;
}

void setPause(bool on) {
    {
        const std::lock_guard<std::mutex> lock(requestMutex);
        pauseRequested.store(on && running.load());
    }
    requestChanged.notify_all();
    AudioOut::interrupt();
}

}  // namespace

namespace DiskVoiceDriver {

std::uint16_t call(std::uint16_t function, std::uintptr_t argument) {
    // Stop only asks, so it is taken at any moment: a signal's way out must not wait for
    // another call (a Terminate waiting for its player).
    if (function == Stop) {
        stop();
        return 0;
    }
    const std::lock_guard<std::mutex> oneAtATime(entryMutex);
    switch (function) {
        case SetPort: basePort = static_cast<std::uint16_t>(argument); return 0;
        case SetInterrupt: interruptLine = static_cast<std::uint16_t>(argument); return 0;
        case Initialise: return initialise(argument);
        case Speaker: speakerOn.store(argument != 0); return 0;
        case SetStatusWord:
            statusWord.store(argument != 0 ? reinterpret_cast<StatusWord*>(argument) : &ownStatus);
            return 0;
        case Play: return play(static_cast<Files::Handle>(static_cast<std::intptr_t>(argument)));
        case Terminate: return terminate() ? 0 : 1;
        case Pause: setPause(true); return 0;
        case Resume: setPause(false); return 0;
        case LastError: return lastError.load();
        default: return kUnknownFunction;
    }
}

}  // namespace DiskVoiceDriver
