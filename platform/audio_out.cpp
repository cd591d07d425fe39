#include "platform/audio_out.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio_backend.h"
#include "platform/wake.h"

namespace {

enum class Choice : std::uint8_t { Environment, Capture, Silent };

// Signalled by AudioOut::interrupt(); a counter, so a signal given between two waits is
// kept for the next one.
const int wakeDescriptor = Wake::create();

// What the tests chose, or the environment.
Choice choice = Choice::Environment;
// The back-end of the open stream.
const AudioBackend* backend = &silentBackend;

// Why the last open of a device failed, and the first silent fallback's reason; the
// fallback is read by the main thread once playback is over.
std::string openFailure;
std::mutex fallbackMutex;
std::string fallbackReason;

AudioOut::Sink openChosen() {
    bool capture = choice == Choice::Capture;
    bool silent = choice == Choice::Silent;
    bool deviceOnly = false;
    if (choice == Choice::Environment) {
        static std::string pathTaken;  // the numbering of the files runs on for the whole run
        const char* path = std::getenv("KLARON_CAPTURE_WAV");
        const char* audio = std::getenv("KLARON_AUDIO");
        capture = path != nullptr && path[0] != 0;
        silent = audio != nullptr && std::strcmp(audio, "silent") == 0;
        deviceOnly = audio != nullptr && std::strcmp(audio, "device") == 0;
        if (capture && pathTaken != path) {
            pathTaken = path;
            setCapturePath(pathTaken);
        }
    }
    if (capture) {
        backend = &captureBackend;
        if (backend->open()) return AudioOut::Sink::Capture;
    }
    if (!silent) {
        backend = &alsaBackend;
        openFailure.clear();
        if (backend->open()) return AudioOut::Sink::Device;
        if (deviceOnly && !capture) return AudioOut::Sink::None;
        if (!capture && choice == Choice::Environment) {
            const std::lock_guard<std::mutex> hold(fallbackMutex);
            if (fallbackReason.empty()) fallbackReason = openFailure.empty() ? "no reason given" : openFailure;
        }
    }
    backend = &silentBackend;
    backend->open();
    return AudioOut::Sink::Silent;
}

}  // namespace

void noteOpenFailure(const char* reason) { openFailure = reason != nullptr ? reason : ""; }

namespace AudioOut {

void chooseCapture(const std::string& path) {
    choice = Choice::Capture;
    setCapturePath(path);
}

void chooseSilent() { choice = Choice::Silent; }

void chooseFromEnvironment() { choice = Choice::Environment; }

Sink open() { return openChosen(); }
bool setFormat(const Format& format) { return backend->setFormat(format); }
std::size_t write(const std::uint8_t* frames, std::size_t count) { return backend->write(frames, count); }
void pause() { backend->pause(true); }
void resume() { backend->pause(false); }
bool drain() { return backend->drain(); }
void drop() { backend->drop(); }
void close() { backend->close(); }

std::string silentFallback() {
    const std::lock_guard<std::mutex> hold(fallbackMutex);
    return fallbackReason;
}

void interrupt() { Wake::signal(wakeDescriptor); }

}  // namespace AudioOut

namespace AudioWake {

int descriptor() { return wakeDescriptor; }

bool taken() { return Wake::take(wakeDescriptor); }

}  // namespace AudioWake
