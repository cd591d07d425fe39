#include "samples/sample_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "sample_test_support.h"
#include "tests/support/files_faults.h"

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

using SampleFilesTest = DiskWalkerTest;

TEST_F(SampleFilesTest, ResolvesTheTypedNameThenFourExtensions) {
    struct Case {
        std::vector<std::string> files;
        std::string typed;
        std::string found;  // empty: none
    };
    const Case cases[] = {
        {{"song.voc"}, "song", "SONG.VOC"},
        {{"song", "song.voc"}, "song", "SONG"},
        {{"song.sou", "song.snd"}, "song", "SONG.SOU"},
        {{"SONG.SND"}, "Song", "SONG.SND"},
        {{"song.voc"}, "SONG.VOC", "SONG.VOC"},
        {{"song.voc.voc"}, "song.voc", "SONG.VOC.VOC"},
        {{"song.voc"}, "song.wav", ""},
        {{"song.wav"}, "song", "SONG.WAV"},
        {{"song.wav", "song.snd"}, "song", "SONG.SND"},
        {{"song.wav.wav"}, "song.wav", "SONG.WAV.WAV"},
        {{}, "song", ""},
    };
    for (const Case& c : cases) {
        TempDir here;
        // Each file's length tells which one was measured.
        for (const std::string& f : c.files) writeFile(here / f, std::string(f.size() * 3, 'x'));
        Files::forgetNames();  // each case a run of its own, in a folder made since the last
        std::strcpy(inputPath, (here / c.typed).c_str());
        inputLength = -1;
        const bool found = resolveInput();
        SCOPED_TRACE(c.typed);
        if (c.found.empty()) {
            EXPECT_FALSE(found);
            EXPECT_EQ(inputPath, upper(here / c.typed));  // the detail of error 2
            EXPECT_EQ(inputLength, -1);
        } else {
            EXPECT_TRUE(found);
            EXPECT_EQ(inputPath, upper(here / c.found));
            EXPECT_EQ(inputLength, static_cast<std::int64_t>(c.found.size() * 3));
        }
    }
}

TEST_F(SampleFilesTest, ADirectoryIsNoInput) {
    mkdir((dir / "song").c_str(), 0755);
    writeFile(dir / "song.snd", "samples");
    std::strcpy(inputPath, (dir / "song").c_str());
    ASSERT_TRUE(resolveInput());
    EXPECT_EQ(inputPath, upper(dir / "song.snd"));
    EXPECT_EQ(inputLength, 7);
}

TEST_F(SampleFilesTest, ClassifiesByTheFirstBytes) {
    struct Case {
        std::string bytes;
        SampleKind kind;
    };
    const Case cases[] = {
        {Voc::header() + Voc::terminator, SampleKind::Voc},
        {"Creative Voice File", SampleKind::Voc},  // exactly the signature
        {"Creative Voice Fil", SampleKind::Header32},
        {"creative voice file\x1a\x1a\x00", SampleKind::Header32},
        {"Creative Voice-File\x1a\x1a\x00", SampleKind::Header32},
        {"SOUND", SampleKind::SoundHeader},
        {"SOUND" + std::string(200, '\x80'), SampleKind::SoundHeader},
        {"SOUNDS OF SILENCE", SampleKind::SoundHeader},
        {"Sound" + std::string(200, '\x80'), SampleKind::Header32},
        {"SOUN", SampleKind::Header32},
        {std::string(1000, '\x80'), SampleKind::Header32},
        {"", SampleKind::Header32},
        {Wav::file("abc"), SampleKind::Wav},
        {std::string("RIFF\0\0\0\0WAVE", 12), SampleKind::Wav},  // any length: the walker judges it
        {"RIFF\x10\x00\x00\x00WAV", SampleKind::Header32},
        {"RIFF\x10\x00\x00\x00AVI LIST", SampleKind::Header32},
        {"RIFX\x10\x00\x00\x00WAVEfmt ", SampleKind::Header32},
        {"riff\x10\x00\x00\x00wave", SampleKind::Header32},
        {"SOUND\x00\x00\x00WAVE", SampleKind::SoundHeader},
    };
    // The name says nothing: every kind under every extension.
    for (const char* name : {"x.voc", "x.snd", "x.sou", "x.wav", "x"}) {
        for (const Case& c : cases) {
            writeFile(dir / name, c.bytes);
            std::strcpy(inputPath, (dir / name).c_str());
            EXPECT_EQ(classifyInput(), c.kind) << name << " holding " << c.bytes.substr(0, 20);
        }
    }
}

// Signatures of other sound formats are error 15; bytes that only begin like one are a
// flat file with a 32-byte header, as any other file is.
TEST_F(SampleFilesTest, OtherSoundFormatsAreRefusedLookAlikesAreFlatFiles) {
    const std::string mpegFrame = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');  // 417 bytes
    const std::string flat(2000, '\x80');
    struct Case {
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + flat, true},
        {"ID3\xFF" + flat, false},  // no ID3 version is 0xFF
        {mpegFrame + mpegFrame + flat, true},
        {mpegFrame + flat, false},  // one frame header is chance
        {std::string("\xFF\xFB\x90\x64", 4) + std::string(28, '\x80') + flat, false},
        {"fLaC" + flat, true},
        {std::string("OggS\0", 5) + flat, true},
        {"OggS\x01" + flat, false},
        {std::string("FORM\0\0\0\x10" "AIFF", 12) + flat, true},
        {std::string("FORM\0\0\0\x10" "8SVX", 12) + flat, true},
        {std::string("FORM\0\0\0\x10ILBM", 12) + flat, false},
        {".snd" + std::string(20, '\0') + flat, true},
        {std::string("\0\0\0\x20" "ftypM4A ", 12) + flat, true},
        {std::string("RIFF\x10\0\0\0AVI LIST", 16) + flat, true},
        {std::string("RIFF\x10\0\0\0RMID", 12) + flat, true},
        {std::string("MThd\0\0\0\x06", 8) + flat, true},
        {std::string("MThd\0\0\0\x07", 8) + flat, false},
        {"MP3 " + flat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 16)));
        writeFile(dir / "x.dat", c.bytes);
        std::strcpy(inputPath, (dir / "x.dat").c_str());
        if (c.refused) {
            EXPECT_EXIT(classifyInput(), ::testing::ExitedWithCode(15), "");
        } else {
            EXPECT_EQ(classifyInput(), SampleKind::Header32);
        }
    }
}

TEST_F(SampleFilesTest, TellsWhetherAFileIsThereAndItsLength) {
    writeFile(dir / "seven", "samples");
    writeFile(dir / "empty", "");
    mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        const char* name;
        bool exists;
        std::int64_t length;
    };
    const Case cases[] = {
        {"seven", true, 7}, {"SEVEN", true, 7}, {"empty", true, 0}, {"folder", false, 0}, {"absent", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExists((dir / c.name).c_str()), c.exists) << c.name;
        EXPECT_EQ(fileLength((dir / c.name).c_str()), c.length) << c.name;
    }
    // A disk error is no answer: not "0 bytes".
    EXPECT_EXIT(
        {
            FilesFaults::failCall(1);
            fileLength((dir / "seven").c_str());
        },
        ::testing::ExitedWithCode(5), "");
}

// A file that was found but then cannot be read is never taken for a kind.
TEST_F(SampleFilesTest, AnInputThatCannotBeOpenedWhenClassifiedIsAReadError) {
    std::strcpy(inputPath, (dir / "gone.voc").c_str());
    EXPECT_EXIT(classifyInput(), ::testing::ExitedWithCode(5), "");
}

}  // namespace
