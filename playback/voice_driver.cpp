#include "playback/voice_driver.h"

#include "platform/disk_voice_driver.h"
#include "playback/sound_blaster_probe.h"

// The driver's status word; the driver writes it from its own thread.
std::atomic<std::uint16_t> voiceStatus{0};

namespace VoiceDriver {
void resetState() { voiceStatus.store(0); }
}  // namespace VoiceDriver

namespace {

std::uint16_t driver(DiskVoiceDriver::Function function, std::uintptr_t argument = 0) {
    return DiskVoiceDriver::call(function, argument);
}

}  // namespace

namespace VoiceDriver {

int open(std::uint16_t bufferUnits) {
    driver(DiskVoiceDriver::SetPort, sbPort);
    driver(DiskVoiceDriver::SetInterrupt, sbIrq.load());
    const std::uint16_t result = driver(DiskVoiceDriver::Initialise, bufferUnits);
    // Initialisation points the status word back inside the driver, so ours is set after
    // it, whatever it answered.
    driver(DiskVoiceDriver::SetStatusWord, reinterpret_cast<std::uintptr_t>(&voiceStatus));
    return result;
}

void speaker(std::uint16_t on) { driver(DiskVoiceDriver::Speaker, on); }

int play(Files::Handle file) {
    return driver(DiskVoiceDriver::Play, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(file)));
}

void stop() { driver(DiskVoiceDriver::Stop); }
int close() { return driver(DiskVoiceDriver::Terminate); }
void pause() { driver(DiskVoiceDriver::Pause); }
void resume() { driver(DiskVoiceDriver::Resume); }
int lastError() { return driver(DiskVoiceDriver::LastError); }

}  // namespace VoiceDriver
