#include "platform/audio_out.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio_backend.h"

namespace {

enum class Choice : std::uint8_t { Environment, Capture, Silent };

// What the tests chose, or the environment.
Choice choice = Choice::Environment;
// The back-end of the open stream.
const AudioBackend* backend = &silentBackend;

AudioOut::Sink openChosen() {
    bool capture = choice == Choice::Capture;
    bool silent = choice == Choice::Silent;
    if (choice == Choice::Environment) {
        static std::string pathTaken;  // the numbering of the files runs on for the whole run
        const char* path = std::getenv("KLARON_CAPTURE_WAV");
        const char* audio = std::getenv("KLARON_AUDIO");
        capture = path != nullptr && path[0] != 0;
        silent = audio != nullptr && std::strcmp(audio, "silent") == 0;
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
        if (backend->open()) return AudioOut::Sink::Device;
    }
    backend = &silentBackend;
    backend->open();
    return AudioOut::Sink::Silent;
}

}  // namespace

namespace AudioOut {

void chooseCapture(const std::string& path) {
    choice = Choice::Capture;
    setCapturePath(path);
}

void chooseSilent() { choice = Choice::Silent; }

void chooseFromEnvironment() { choice = Choice::Environment; }

Sink open() { return openChosen(); }
bool setFormat(const Format& format) { return backend->setFormat(format); }
bool write(const std::uint8_t* frames, std::size_t count) { return backend->write(frames, count); }
void pause() { backend->pause(true); }
void resume() { backend->pause(false); }
void drain() { backend->drain(); }
void drop() { backend->drop(); }
void close() { backend->close(); }

}  // namespace AudioOut
