// What a user tries first and the program cannot take: sound in other formats made by
// SoX and FFmpeg at test time, inputs that cannot be read twice, and outputs the system
// refuses. Each is refused with its exact status and message, nothing is written and an
// older output is left as it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

bool make(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const std::string kOlder = "an older output that must stay";
const std::string kHint = "\nType KLARON /? or see KLARON.DOC for more information\n";

struct Refused {
    const char* name;     // the input, in the test's directory
    const char* tool;     // what makes it ("" nothing, made by the test)
    std::string command;  // run in the directory; makes `name` from tone.wav
    int status;
    std::string message;  // the whole of what follows the banner and any progress line
};

// Sound that plays for a moment, 16-bit, the source of every other format.
const char* kTone = "sox -n -r 8000 -b 16 -c 1 tone.wav synth 0.5 sine 440";

TEST(RefusedInputs, OtherFormatsAndInputsThatCannotBeReadTwice) {
    if (!have("sox")) GTEST_SKIP() << "skipped: sox is not installed (scripts/install-deps.sh --test)";
    const std::string sox8 = " -b 8 -e unsigned-integer ";
    const Refused cases[] = {
        {"s16.wav", "sox", "sox tone.wav s16.wav", 14,
         "Error #14: WAV file corrupt/unsupported format: S16.WAV (16-bit samples)\n"
         "Convert it with: sox s16.wav" + sox8 + "s16-8bit.wav\n"},
        {"f32.wav", "sox", "sox tone.wav -e floating-point -b 32 f32.wav", 14,
         "Error #14: WAV file corrupt/unsupported format: F32.WAV (32-bit float samples)\n"
         "Convert it with: sox f32.wav" + sox8 + "f32-8bit.wav\n"},
        {"alaw.wav", "sox", "sox tone.wav -e a-law alaw.wav", 14,
         "Error #14: WAV file corrupt/unsupported format: ALAW.WAV (compressed: format tag 6)\n"
         "Convert it with: sox alaw.wav" + sox8 + "alaw-8bit.wav\n"},
        {"ulaw.wav", "sox", "sox tone.wav -e u-law ulaw.wav", 14,
         "Error #14: WAV file corrupt/unsupported format: ULAW.WAV (compressed: format tag 7)\n"
         "Convert it with: sox ulaw.wav" + sox8 + "ulaw-8bit.wav\n"},
        {"tag.mp3", "ffmpeg", "ffmpeg -i tone.wav tag.mp3", 15,
         "Error #15: Not an 8-bit sample file: TAG.MP3 (MP3 audio with an ID3 tag)\n"
         "Convert it with: ffmpeg -i tag.mp3 -c:a pcm_u8 tag-8bit.wav\n"},
        {"bare.mp3", "ffmpeg", "ffmpeg -i tone.wav -id3v2_version 0 -write_xing 0 bare.mp3", 15,
         "Error #15: Not an 8-bit sample file: BARE.MP3 (MPEG audio layer III (MP3))\n"
         "Convert it with: ffmpeg -i bare.mp3 -c:a pcm_u8 bare-8bit.wav\n"},
        {"song.flac", "sox", "sox tone.wav song.flac", 15,
         "Error #15: Not an 8-bit sample file: SONG.FLAC (FLAC)\n"
         "Convert it with: sox song.flac" + sox8 + "song-8bit.wav\n"},
        {"song.ogg", "ffmpeg", "ffmpeg -i tone.wav -c:a libvorbis song.ogg", 15,
         "Error #15: Not an 8-bit sample file: SONG.OGG (Ogg Vorbis)\n"
         "Convert it with: ffmpeg -i song.ogg -c:a pcm_u8 song-8bit.wav\n"},
        {"song.aiff", "sox", "sox tone.wav song.aiff", 15,
         "Error #15: Not an 8-bit sample file: SONG.AIFF (AIFF)\n"
         "Convert it with: sox song.aiff" + sox8 + "song-8bit.wav\n"},
        {"song.au", "sox", "sox tone.wav -t au song.au", 15,
         "Error #15: Not an 8-bit sample file: SONG.AU (Sun/NeXT audio (.snd))\n"
         "Convert it with: sox song.au" + sox8 + "song-8bit.wav\n"},
        {"song.m4a", "ffmpeg", "ffmpeg -i tone.wav -c:a aac song.m4a", 15,
         "Error #15: Not an 8-bit sample file: SONG.M4A (MP4 audio (M4A))\n"
         "Convert it with: ffmpeg -i song.m4a -c:a pcm_u8 song-8bit.wav\n"},
        {"ff.voc", "ffmpeg", "ffmpeg -i tone.wav ff.voc", 15,
         "Error #15: Not an 8-bit sample file: FF.VOC (VOC file with 16-bit samples)\n"
         "Convert it with: sox ff.voc" + sox8 + "ff-8bit.voc\n"},
        {"sox16.voc", "sox", "sox tone.wav -b 16 sox16.voc", 15,
         "Error #15: Not an 8-bit sample file: SOX16.VOC (VOC file with 16-bit samples)\n"
         "Convert it with: sox sox16.voc" + sox8 + "sox16-8bit.voc\n"},
        {"a.fifo", "", "mkfifo a.fifo", 5,
         "Error #5: File read error: A.FIFO (a pipe: the input must be a regular file, as it is read more "
         "than once)\n"},
        {"adir", "", "mkdir adir", 5,
         "Error #5: File read error: ADIR (a directory: the input must be a regular file, as it is read "
         "more than once)\n"},
        {"adir/", "", "mkdir -p adir", 5,
         "Error #5: File read error: ADIR/ (a directory: the input must be a regular file, as it is read "
         "more than once)\n"},
        // Standard input is a pipe here (the keys): its name and "-" alike.
        {"/dev/stdin", "", "true", 5,
         "Error #5: File read error: /DEV/STDIN (a pipe: the input must be a regular file, as it is read "
         "more than once)\n"},
        {"-", "", "true", 5,
         "Error #5: File read error: - (standard input: the input must be a regular file, as it is read "
         "more than once)\n"},
    };
    const bool ffmpeg = have("ffmpeg");
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.tool) == "ffmpeg" && !ffmpeg) {
            std::printf("skipped %s: ffmpeg is not installed\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_TRUE(make("cd " + dir.path() + " && " + kTone));
        if (!make("cd " + dir.path() + " && " + c.command)) {
            // An FFmpeg built without an encoder (AAC, Vorbis) cannot make this one.
            std::printf("skipped %s: `%s` failed on this machine\n", c.name, c.command.c_str());
            continue;
        }
        writeFile(dir / "out.x", kOlder);
        const std::set<std::string> before = entries(dir.path());
        RunResult r = runKlaron({c.name, "out.x", "/noplay", "/nofancy", "/over"}, {.keys = "", .directory = dir.path()});
        EXPECT_EQ(r.status, c.status) << r.output;
        const std::string expected = c.message + kHint;
        ASSERT_GE(r.output.size(), expected.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - expected.size()), expected) << r.output;
        EXPECT_EQ(entries(dir.path()), before) << "something was written";
        EXPECT_EQ(readFile(dir / "out.x"), kOlder);
    }
}

// A flat file's 32-byte header may begin with what looks like an MPEG frame header by
// chance; samples follow, not a second frame, so it is cleaned as a flat file.
TEST(RefusedInputs, FlatFileThatLooksLikeASignatureByChanceIsCleaned) {
    TempDir dir;
    std::string header(32, '\0');
    header[0] = '\xFF';
    header[1] = '\xFB';
    header[2] = '\x90';  // 128 kbit/s at 44.1 kHz: a 417-byte frame, were it one
    header[3] = '\x64';
    const std::string samples(4000, '\x81');
    writeFile(dir / "odd.raw", header + samples);
    RunResult r = runKlaron({"odd.raw", "clean.snd", "/noplay", "/nofancy", "/over"}, {.directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Reduction changes: 4000 samples"), std::string::npos) << r.output;
    const std::string cleaned = readFile(dir / "clean.snd");
    EXPECT_EQ(cleaned.substr(0, 32), header);
    EXPECT_EQ(cleaned.substr(32), std::string(4000, '\x80'));
}

// Every file error says why, as cp does.
TEST(RefusedInputs, FileErrorsGiveTheSystemsReason) {
    TempDir dir;
    writeFile(dir / "in.snd", std::string(32, 'H') + std::string(20000, '\x82'));
    mkdir((dir / "out.dir").c_str(), 0755);
    mkdir((dir / "locked").c_str(), 0555);
    chmod(dir.path().c_str(), 0777);
    chmod((dir / "in.snd").c_str(), 0644);
    struct Case {
        std::vector<std::string> arguments;
        int userId;
        int status;
        std::string line;
    };
    const int other = getuid() == 0 ? 65534 : -1;  // permissions bind root only through another user
    std::vector<Case> cases = {
        {{"nothere/in.snd", "out.snd"}, -1, 2, "Error #2: Input file not found: NOTHERE/IN.SND (No such file or directory)"},
        {{"in.snd", "nothere/out.snd"}, -1, 6, "Error #6: File write error/Disk full?: NOTHERE/OUT.SND (No such file or directory)"},
        {{"in.snd", "out.dir"}, -1, 6, "Error #6: File write error/Disk full?: OUT.DIR (Is a directory)"},
        // A device that is always full; the dot keeps an extension from being added.
        {{"in.snd", "/dev/./full"}, -1, 6, "Error #6: File write error/Disk full?: /DEV/./FULL (No space left on device)"},
    };
    if (getuid() == 0 || geteuid() != 0) {
        cases.push_back({{"in.snd", "locked/out.snd"}, other, 6,
                         "Error #6: File write error/Disk full?: LOCKED/OUT.SND (Permission denied)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"/noplay", "/nofancy", "/over"});
        RunResult r = runKlaron(arguments, {.directory = dir.path(), .userId = c.userId});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line + "\n\n"), std::string::npos) << r.output;
    }
}

// A disk that fills up during the run: a small tmpfs, which only root may mount.
TEST(RefusedInputs, FullDiskSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small tmpfs needs root";
    TempDir dir;
    mkdir((dir / "small").c_str(), 0755);
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "skipped: cannot mount a tmpfs here";
    writeFile(dir / "in.snd", std::string(32, 'H') + std::string(1 << 20, '\x82'));
    RunResult r = runKlaron({"in.snd", "small/out.snd", "/noplay", "/nofancy", "/over"}, {.directory = dir.path()});
    std::vector<std::string> left;
    const std::set<std::string> names = entries(dir / "small");
    umount((dir / "small").c_str());
    EXPECT_EQ(r.status, 6) << r.output;
    EXPECT_NE(r.output.find("Error #6: File write error/Disk full?: SMALL/OUT.SND (No space left on device)\n\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(names.empty()) << "a partial output was left";
}

}  // namespace
