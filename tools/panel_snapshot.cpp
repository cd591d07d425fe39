// Runs the program's job in this process on a terminal of 256 colours that exists only
// here, and writes what the adapter holds once the file is processed: text memory and
// font memory, for docs/panel.png (scripts/make-panel-png.py draws it).
//
//   panel_snapshot SNAPSHOT INPUT OUTPUT
//
// SNAPSHOT gets, in order: the 4000 bytes of text memory (code, attribute, a cell), 256
// bytes that are 1 where the program loaded a shape of its own for that code, the 256
// shapes of font memory (32 scan lines each, the top line first, the leftmost pixel in
// the high bit), and one byte that is 1 when attribute bit 7 blinks.
#include <cstdio>
#include <string>

#include "control/command_line.h"
#include "control/program.h"
#include "platform/terminal.h"
#include "platform/video_adapter.h"
#include "screen/display.h"
#include "screen/status_screen.h"

namespace {

bool writeSnapshot(const char* path) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const std::uint8_t* memory = VideoAdapter::memoryAt(videoSegment);
    bool ok = memory != nullptr && std::fwrite(memory, 1, VideoAdapter::kMemoryBytes, file) == VideoAdapter::kMemoryBytes;
    for (int code = 0; code < 256; ++code) {
        const std::uint8_t own = VideoAdapter::standIn(static_cast<std::uint8_t>(code)) != nullptr ? 1 : 0;
        ok = ok && std::fputc(own, file) != EOF;
    }
    for (int code = 0; code < 256; ++code) {
        ok = ok && std::fwrite(VideoAdapter::shape(static_cast<std::uint8_t>(code)), 1, VideoAdapter::kFontSlotBytes,
                               file) == VideoAdapter::kFontSlotBytes;
    }
    ok = ok && std::fputc(VideoAdapter::blinking() ? 1 : 0, file) != EOF;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SNAPSHOT INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    // The monitor's bytes go to a string: the picture is made from the adapter's memories.
    TerminalDescription terminal{true, "xterm-256color", "truecolor", false, 80, 25};
    Terminal::readTerminfo(terminal);
    Terminal::setFake(&terminal);
    std::string monitor;
    Terminal::captureOutput(&monitor);
    VideoAdapter::powerOn();
    Display::init();
    if (!fullScreen()) {
        std::fprintf(stderr, "%s: no full-screen class for xterm-256color (is ncurses-base installed?)\n", argv[0]);
        return 1;
    }

    // The run as a user starts it, without playing or the final pause.
    std::string program = "klaron";
    std::string over = "/over", noPlay = "/noplay", noPause = "/nopause";
    char* arguments[] = {program.data(), argv[2], argv[3], over.data(), noPlay.data(), noPause.data()};
    parseCommandLine(6, arguments);
    runJob();

    const bool written = writeSnapshot(argv[1]);
    StatusScreen::restore();
    Terminal::captureOutput(nullptr);
    Terminal::setFake(nullptr);
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
