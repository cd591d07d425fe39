#include "control/program.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/percent.h"
#include "base/settings.h"
#include "control/banner.h"
#include "control/command_line.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/pc_machine.h"
#include "platform/process.h"
#include "playback/playback.h"
#include "playback/sound_blaster_probe.h"
#include "playback/voice_driver.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "samples/sample_files.h"
#include "samples/voc_walker.h"
#include "samples/walk.h"
#include "samples/wav_walker.h"
#include "screen/colour_scheme.h"
#include "screen/display.h"
#include "screen/panel_layout.h"
#include "screen/status_screen.h"

namespace {

void printChanges() {
    Console::print("Reduction changes: %lld samples, affecting %d%% of file\n", static_cast<long long>(changeCount),
                   percentOf(changeCount, inputLength));
}

void reportChanges() {
    if (fullScreen()) {
        HissGate::showChanges();
    } else {
        printChanges();
    }
}

// Once the panel is down, the result stays on the screen as plain mode leaves it,
// without the progress figures.
void printResult() {
    Console::print("Processing output file: %s\n", Console::shown(outputPath).c_str());
    printChanges();
}

void process() {
    if (fullScreen()) {
        char length[32];
        std::snprintf(length, sizeof length, "%lld", static_cast<long long>(inputLength));
        StatusScreen::putText("Sample count: ", PanelLayout::kLabelColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
        StatusScreen::putText(length, PanelLayout::kSampleCountColumn, PanelLayout::kFiguresRow, ColourScheme::kLabel);
    } else {
        Console::print("Processing output file: %s ", Console::shown(outputPath).c_str());
    }
    if (inputKind == SampleKind::Voc) {
        VocWalker::run();
    } else if (inputKind == SampleKind::Wav) {
        WavWalker::run();
    } else {
        HeaderedWalker::run();
    }
    reportChanges();
}

void play() {
    if (settings.play == 1 || settings.play == 3) {
        if (fullScreen()) {
            StatusScreen::putText("   Playing:", PanelLayout::kActivityColumn, PanelLayout::kInputRow, ColourScheme::kLabel);
        } else {
            Console::print("Playing input file: %s ", Console::shown(inputPath).c_str());
        }
        Playback::playFile(inputPath);
        if (fullScreen()) StatusScreen::spin(SpinStyle::Erase, PanelLayout::kSpinnerColumn, playbackRow, ColourScheme::kLabel);
    }
    if ((settings.play == 2 || settings.play == 3) && fileExists(outputPath)) {
        ++playbackRow;
        if (!fullScreen()) Console::print("Playing output file: %s ", Console::shown(outputPath).c_str());
        Playback::playFile(outputPath);
        if (fullScreen()) StatusScreen::spin(SpinStyle::Erase, PanelLayout::kSpinnerColumn, playbackRow, ColourScheme::kLabel);
    }
}

// Every area's state as at program start (the settings record aside: its start is the
// defaults stored in the program file), on a machine that is on, as a PC is before DOS
// runs a program. The tests start from the same.
void resetState() {
    PcMachine::powerOn();
    Job::resetState();
    HissGate::resetState();
    OutputFile::resetState();
    SoundBlasterProbe::resetState();
    VoiceDriver::resetState();
    Playback::resetState();
    Display::resetState();
    StatusScreen::resetState();
}

}  // namespace

void runJob() {
    if (!resolveInput()) fatalFileError(ErrorCode::InputNotFound, inputPath, inputMissingReason());
    inputKind = classifyInput();
    nameOutput();
    StatusScreen::show();
    if (settings.process != 0) process();
    closeInput();
    if (inputKind == SampleKind::Voc || inputKind == SampleKind::Wav) play();
    if (settings.pause != 0 && fullScreen()) Playback::pauseForKey();
}

int programMain(int argc, char** argv) {
    resetState();
    setSoundCleanUp(Playback::stop, Playback::shutDown);
    setScreenCleanUp(StatusScreen::restoreForExit);
    const char* shortOf = Process::start(argc, argv);
    installInterruptHandler();
    if (shortOf != nullptr) fatalError(ErrorCode::InterruptError, shortOf);
    Keyboard::start();
    Display::init();
    parseCommandLine(argc, argv);
    if (settings.fancy == 0) displayClass = DisplayClass::Plain;
    if (!fullScreen()) printBanner();
    // Memory or a resource the run cannot go on without is an error like a full disk: the
    // output removed, the terminal restored, what was short said.
    try {
        runJob();
    } catch (const std::bad_alloc&) {
        fatalError(ErrorCode::WriteError, "not enough memory");
    } catch (const std::system_error& error) {
        fatalError(ErrorCode::WriteError, error.what());
    }
    const bool panelShown = fullScreen();
    // The stored names may have been lowercased for the panel, so compare without case.
    if (outputWritten && AsciiCase::sameIgnoringCase(outputPath, kScratchOutput)) Files::removeCreated(outputPath);
    StatusScreen::restore();
    if (panelShown && settings.process != 0) printResult();
    tellSilentPlayback();
    return 0;
}
