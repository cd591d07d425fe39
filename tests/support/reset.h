// The program's global state put back as at program start, one area at a time, as a
// machine's devices are powered on: every fixture starts from these, and leaves them so.
#pragma once

#include "control/command_line.h"
#include "control/program.h"
#include "control/settings.h"
#include "platform/files_memory.h"
#include "platform/pc_machine.h"
#include "playback/playback.h"
#include "playback/sound_blaster_probe.h"
#include "playback/voice_driver.h"
#include "samples/hiss_gate.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "screen/status_screen.h"

namespace Reset {

// The settings as compiled in, no file names, nothing written.
inline void settingsAndNames() {
    settings = factorySettings;
    inputPath[0] = outputPath[0] = '\0';
    outputWritten = false;
    playbackRow = 3;
}

// No input classified, no sample changed, the gate free to use every vector width, no
// file held in memory.
inline void samples() {
    SampleFiles::resetState();
    HissGate::resetState();
    FilesMemory::clear();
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
