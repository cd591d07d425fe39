#include "control/program.h"

#include <cstdio>
#include <cstring>

#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/settings.h"
#include "playback/playback.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/sample_files.h"
#include "samples/voc_walker.h"
#include "samples/wav_walker.h"
#include "screen/display.h"
#include "screen/status_screen.h"

bool outputWritten = false;
std::uint8_t playbackRow = 3;

namespace {

constexpr const char* kScratchOutput = "(NONE)";
constexpr int kBannerWidth = 78;
constexpr const char* kBannerNotice = "8-bit sample hiss reduction";

bool sameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

void reportChanges() {
    int percent = percentOf(changeCount, inputLength);
    if (fullScreen()) {
        char text[96];
        std::snprintf(text, sizeof text, "Changes: %lld samples  [%d%%]", static_cast<long long>(changeCount), percent);
        StatusScreen::putText(text, 42, 4, 0x87);
    } else {
        Console::print("Reduction changes: %lld samples, affecting %d%% of file\n", static_cast<long long>(changeCount),
                       percent);
    }
}

void process() {
    if (fullScreen()) {
        char length[32];
        std::snprintf(length, sizeof length, "%lld", static_cast<long long>(fileLength(inputPath)));
        StatusScreen::putText("Sample count: ", 5, 5, 0x87);
        StatusScreen::putText(length, 19, 5, 0x87);
    } else {
        Console::print("Processing output file: %s ", outputPath);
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
            StatusScreen::putText("   Playing:", 39, 3, 0x87);
        } else {
            Console::print("Playing input file: %s ", inputPath);
        }
        Playback::playFile(inputPath);
        if (fullScreen()) StatusScreen::spin(SpinStyle::Erase, 2, playbackRow, 0x87);
    }
    if ((settings.play == 2 || settings.play == 3) && fileExists(outputPath)) {
        ++playbackRow;
        if (!fullScreen()) Console::print("Playing output file: %s ", outputPath);
        Playback::playFile(outputPath);
        if (fullScreen()) StatusScreen::spin(SpinStyle::Erase, 2, playbackRow, 0x87);
    }
}

void formatVersionLine(char (&line)[kBannerWidth + 1]) {
    std::snprintf(line, sizeof line, "%-*s%s", kBannerWidth - static_cast<int>(std::strlen(kBannerNotice)),
                  "Klaron 1.3", kBannerNotice);
}

}  // namespace

void printVersion() {
    char line[kBannerWidth + 1];
    formatVersionLine(line);
    Console::print("%s\n", line);
}

void printBanner() {
    char line[kBannerWidth + 1];
    formatVersionLine(line);
    Console::print("\n%s\n", line);
    for (int i = 0; i < kBannerWidth; ++i) Console::write("\u2500");
    Console::write("\n");
}

void runJob() {
    if (!resolveInput()) fatalError(ErrorCode::InputNotFound, inputPath);
    inputKind = classifyInput();
    nameOutput();
    StatusScreen::show();
    if (settings.process != 0) process();
    if (inputKind == SampleKind::Voc || inputKind == SampleKind::Wav) play();
    if (settings.pause != 0 && fullScreen()) Playback::pauseForKey();
}

int programMain(int argc, char** argv) {
    Process::start(argc, argv);
    installInterruptHandler();
    Keyboard::start();
    Display::init();
    parseCommandLine(argc, argv);
    if (settings.fancy == 0) displayClass = DisplayClass::Plain;
    if (!fullScreen()) printBanner();
    runJob();
    // The stored names may have been lowercased for the panel, so compare without case.
    if (outputWritten && sameIgnoringCase(outputPath, kScratchOutput)) Files::removeCreated(outputPath);
    StatusScreen::restore();
    return 0;
}
