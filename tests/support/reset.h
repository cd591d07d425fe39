// The program's global state put back as at program start, one area at a time, as a
// machine's devices are powered on: every fixture starts from these, and leaves them so.
#pragma once

#include "base/job.h"
#include "base/settings.h"
#include "platform/files.h"
#include "platform/pc_machine.h"
#include "playback/playback.h"
#include "playback/sound_blaster_probe.h"
#include "playback/voice_driver.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "screen/display.h"
#include "screen/status_screen.h"
#include "tests/support/files_memory.h"

namespace Reset {

// The settings as compiled in (a run starts from those stored in its program file), no
// file names, no input classified, nothing written.
inline void settingsAndNames() {
    settings = factorySettings;
    Job::resetState();
}

// No sample changed, the gate free to use every vector width, no output open, no file
// held in memory.
inline void samples() {
    HissGate::resetState();
    OutputFile::resetState();
    FilesMemory::clear();
    Files::forgetNames();
}

// The emulated machine powered on, the card at its factory port, nothing playing.
inline void playback() {
    PcMachine::powerOn();
    SoundBlasterProbe::resetState();
    Playback::resetState();
    VoiceDriver::resetState();
}

// Plain output on the colour adapter's segment, no panel rows saved, the spinner at rest.
inline void screen() {
    Display::resetState();
    StatusScreen::resetState();
}

inline void all() {
    settingsAndNames();
    samples();
    playback();
    screen();
}

}  // namespace Reset
