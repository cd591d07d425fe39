#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "platform/files.h"
#include "run_program.h"
#include "tests/support/files_faults.h"
#include "tests/support/files_memory.h"
#include "tests/support/program_state.h"

namespace {

std::string resolved(const std::string& name) {
    char path[Files::kMaxPath];
    return Files::resolveName(name.c_str(), path, sizeof path) ? path : "(refused)";
}

// Opens a file holding "0123456789" and reads, positions and closes it.
void expectReadsAndPositions(const char* name) {
    Files::Handle in = Files::openRead(name);
    ASSERT_NE(in, Files::kNoHandle);
    char buffer[16] = {};
    EXPECT_EQ(Files::length(in), 10);
    EXPECT_TRUE(Files::seek(in, 4));
    EXPECT_EQ(Files::read(in, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_TRUE(Files::skip(in, 2));
    EXPECT_EQ(Files::tell(in), 9);
    EXPECT_EQ(Files::read(in, buffer, 16), 1) << "a short read only at the end";
    EXPECT_EQ(Files::read(in, buffer, 16), 0);
    EXPECT_FALSE(Files::write(in, "x", 1)) << "opened for reading";
    EXPECT_TRUE(Files::close(in));
    EXPECT_FALSE(Files::close(in)) << "closed already";
}

// A name is matched by listing its folder, or in a folder of thousands of files by
// looking up its spellings one by one: the same entry either way.
TEST(Files, MatchesNamesWithoutRegardToCase) {
    for (const int others : {0, 2000}) {
        SCOPED_TRACE(std::to_string(others) + " other files");
        TempDir dir;
        mkdir((dir / "Music").c_str(), 0755);
        writeFile(dir / "Music/song.voc", "a");
        writeFile(dir / "Music/SONG.SND", "b");
        writeFile(dir / "Music/Song.snd", "c");
        writeFile(dir / "Music/sOng.snd", "d");
        for (int n = 0; n < others; ++n) writeFile(dir / ("Music/take" + std::to_string(n) + ".wav"), "");
        struct stat folder;
        ASSERT_EQ(stat((dir / "Music").c_str(), &folder), 0);
        if (others > 0) {
            EXPECT_GE(folder.st_size, 16384) << "too small a folder to be looked up by spellings";
        }
        const std::string d = dir.path();
        struct Row {
            std::string name, expected;
        } rows[] = {
            {d + "/MUSIC/SONG.VOC", d + "/Music/song.voc"},
            {d + "\\music\\Song.Voc", d + "/Music/song.voc"},
            {d + "/music/song.snd", d + "/Music/SONG.SND"},  // first match in byte order
            {d + "/Music/Song.snd", d + "/Music/Song.snd"},  // an exact match wins
            {d + "/Music/sONG.SND", d + "/Music/SONG.SND"},
            {d + "/MUSIC/CLEAN.VOC", d + "/Music/clean.voc"},  // new files in lower case
            {d + "/MUSIC/./../Music/SONG.VOC", d + "/Music/./../Music/song.voc"},
            {d + "//Music//song.voc", d + "/Music/song.voc"},
        };
        for (const Row& row : rows) EXPECT_EQ(resolved(row.name), row.expected) << row.name;
    }
    TempDir dir;
    const std::string d = dir.path();
    EXPECT_EQ(resolved(std::string(Files::kMaxPath, 'a')), "(refused)");
    // A name that ends in a separator is a directory, whether or not one is there.
    for (const std::string& name : {d + "/Music/", d + "\\Music\\", d + "/new/", std::string("/")}) {
        EXPECT_EQ(resolved(name), "(refused)") << name;
        EXPECT_EQ(Files::openRead(name.c_str()), Files::kNoHandle) << name;
        EXPECT_EQ(Files::lastOpenFailure(), Files::OpenFailure::Missing) << name;
        EXPECT_EQ(Files::create(name.c_str()), Files::kNoHandle) << name;
    }
    EXPECT_FALSE(exists(d + "/new"));
}

TEST(Files, ReadsWritesAndPositionsWithSixtyFourBitCounts) {
    TempDir dir;
    Files::Handle out = Files::create((dir / "DATA.BIN").c_str());
    ASSERT_NE(out, Files::kNoHandle);
    ASSERT_TRUE(Files::write(out, "0123456789", 10));
    ASSERT_TRUE(Files::closeAndPlace(out));
    ASSERT_TRUE(exists(dir / "data.bin"));

    expectReadsAndPositions((dir / "Data.Bin").c_str());

    EXPECT_EQ(Files::openRead(dir.path().c_str()), Files::kNoHandle) << "a directory is no file";
    EXPECT_EQ(Files::lastOpenFailure(), Files::OpenFailure::Missing);
    EXPECT_EQ(Files::openRead((dir / "none").c_str()), Files::kNoHandle);
    EXPECT_EQ(Files::lastOpenFailure(), Files::OpenFailure::Missing);

    // A named pipe nobody writes to opens at once and reads as empty, never hangs.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    Files::Handle pipe = Files::openRead((dir / "PIPE").c_str());
    ASSERT_NE(pipe, Files::kNoHandle);
    char buffer[16] = {};
    EXPECT_EQ(Files::read(pipe, buffer, 16), 0);
    Files::close(pipe);
}

TEST(Files, KnowsOneFileUnderTwoNames) {
    TempDir dir;
    writeFile(dir / "song.voc", "x");
    writeFile(dir / "other.voc", "x");
    ASSERT_EQ(link((dir / "song.voc").c_str(), (dir / "hard.voc").c_str()), 0);
    ASSERT_EQ(symlink("song.voc", (dir / "soft.voc").c_str()), 0);
    EXPECT_TRUE(Files::sameFile((dir / "SONG.VOC").c_str(), (dir / "./song.voc").c_str()));
    EXPECT_TRUE(Files::sameFile((dir / "song.voc").c_str(), (dir / "hard.voc").c_str()));
    EXPECT_TRUE(Files::sameFile((dir / "song.voc").c_str(), (dir / "soft.voc").c_str()));
    EXPECT_FALSE(Files::sameFile((dir / "song.voc").c_str(), (dir / "other.voc").c_str()));
    EXPECT_FALSE(Files::sameFile((dir / "song.voc").c_str(), (dir / "missing.voc").c_str()));
}

TEST(Files, DeletesOnlyWhatThisRunCreated) {
    TempDir dir;
    // Not created by this run: stays.
    writeFile(dir / "before.voc", "x");
    EXPECT_FALSE(Files::removeCreated((dir / "before.voc").c_str()));
    EXPECT_TRUE(exists(dir / "before.voc"));

    // Created, then swapped for another file under the same name: stays.
    Files::closeAndPlace(Files::create((dir / "swapped.voc").c_str()));
    std::remove((dir / "swapped.voc").c_str());
    writeFile(dir / "swapped.voc", "someone else's");
    EXPECT_FALSE(Files::removeCreated((dir / "swapped.voc").c_str()));
    EXPECT_TRUE(exists(dir / "swapped.voc"));

    // Written through a symbolic link: the file it leads to goes, the link stays.
    writeFile(dir / "target.voc", "old");
    ASSERT_EQ(symlink("target.voc", (dir / "link.voc").c_str()), 0);
    Files::closeAndPlace(Files::create((dir / "link.voc").c_str()));
    ASSERT_TRUE(exists(dir / "target.voc"));
    EXPECT_TRUE(Files::removeCreated((dir / "LINK.VOC").c_str()));
    EXPECT_FALSE(exists(dir / "target.voc"));
    EXPECT_TRUE(exists(dir / "link.voc"));

    // A device is never deleted, even when this run opened it for writing.
    Files::closeAndPlace(Files::create("/dev/null"));
    EXPECT_FALSE(Files::removeCreated("/dev/null"));
    EXPECT_TRUE(exists("/dev/null"));
}

// An output takes its name only when complete and closed; until then the name holds
// what it held, and a way out removes the hidden file written so far.
TEST(Files, ACreatedFileTakesItsNameOnlyWhenClosed) {
    TempDir dir;
    writeFile(dir / "old.voc", "before");
    chmod((dir / "old.voc").c_str(), 0640);
    Files::Handle out = Files::create((dir / "OLD.VOC").c_str());
    ASSERT_NE(out, Files::kNoHandle);
    ASSERT_TRUE(Files::write(out, "after", 5));
    EXPECT_EQ(readFile(dir / "old.voc"), "before");
    const std::set<std::string> during = entries(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during.begin()->rfind(".klaron-", 0), 0u) << *during.begin();
    ASSERT_TRUE(Files::closeAndPlace(out));
    EXPECT_EQ(readFile(dir / "old.voc"), "after");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"old.voc"}));
    struct stat info;
    ASSERT_EQ(stat((dir / "old.voc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the mode of the file it replaced";

    // A new file gets the mode 0666 and the umask give.
    const mode_t mask = umask(027);
    Files::closeAndPlace(Files::create((dir / "new.voc").c_str()));
    umask(mask);
    ASSERT_EQ(stat((dir / "new.voc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Every way out before the close: the temporary file goes, the name stays as it was.
    for (const char* name : {"old.voc", "missing.voc"}) {
        SCOPED_TRACE(name);
        const std::set<std::string> before = entries(dir.path());
        out = Files::create((dir / name).c_str());
        ASSERT_NE(out, Files::kNoHandle);
        ASSERT_TRUE(Files::write(out, "partial", 7));
        Files::closeAll();
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(readFile(dir / "old.voc"), "after");
        EXPECT_FALSE(Files::closeAndPlace(out)) << "nothing left to put in place";
        EXPECT_EQ(entries(dir.path()), before);
    }

    // Given up by its writer, or closed without being put in place: gone, the name untouched.
    for (const bool closed : {false, true}) {
        out = Files::create((dir / "old.voc").c_str());
        ASSERT_TRUE(Files::write(out, "partial", 7));
        if (closed) {
            EXPECT_FALSE(Files::close(out)) << "a plain close puts nothing in place";
        } else {
            Files::abandon(out);
        }
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"old.voc", "new.voc"}));
        EXPECT_EQ(readFile(dir / "old.voc"), "after");
    }
}

// Through a symbolic link the file it leads to is replaced, beside it; the link stays.
TEST(Files, ReplacesTheFileALinkLeadsTo) {
    TempDir dir;
    mkdir((dir / "real").c_str(), 0755);
    writeFile(dir / "real/target.voc", "before");
    ASSERT_EQ(symlink("real/target.voc", (dir / "link.voc").c_str()), 0);
    ASSERT_EQ(symlink("real/dangling.voc", (dir / "dangling.voc").c_str()), 0);
    Files::Handle out = Files::create((dir / "link.voc").c_str());
    ASSERT_NE(out, Files::kNoHandle);
    ASSERT_TRUE(Files::write(out, "after", 5));
    ASSERT_TRUE(Files::closeAndPlace(out));
    struct stat info;
    ASSERT_EQ(lstat((dir / "link.voc").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readFile(dir / "real/target.voc"), "after");
    EXPECT_EQ(entries(dir / "real"), (std::set<std::string>{"target.voc"}));

    // A link that leads nowhere is not written through, as cp refuses to.
    EXPECT_EQ(Files::create((dir / "dangling.voc").c_str()), Files::kNoHandle);
    EXPECT_STREQ(Files::lastFailureReason(), "not writing through dangling symbolic link");
    EXPECT_EQ(entries(dir / "real"), (std::set<std::string>{"target.voc"}));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"real", "link.voc", "dangling.voc"}));
}

// Files held in memory answer the same calls as files on disk, names matched without
// regard to case, and only the names registered there: every other name is the disk's.
using FilesInMemory = ProgramStateTest;

TEST_F(FilesInMemory, ReadAndPositionAsOnDisk) {
    FilesMemory::store("Song.VOC", "0123456789");
    EXPECT_EQ(resolved("song.voc"), "Song.VOC");
    expectReadsAndPositions("SONG.voc");

    FilesMemory::reserve("none.voc");
    EXPECT_EQ(Files::openRead("none.voc"), Files::kNoHandle);
    EXPECT_EQ(Files::lastOpenFailure(), Files::OpenFailure::Missing);

    EXPECT_TRUE(Files::sameFile("song.voc", "SONG.VOC"));
    EXPECT_FALSE(Files::sameFile("song.voc", "none.voc"));
    TempDir dir;
    writeFile(dir / "song.voc", "0123456789");
    EXPECT_FALSE(Files::sameFile("song.voc", (dir / "song.voc").c_str())) << "one in memory, one on disk";
    Files::Handle disk = Files::openRead((dir / "song.voc").c_str());
    EXPECT_EQ(Files::length(disk), 10) << "a name not registered is the disk's";
    Files::close(disk);
}

TEST_F(FilesInMemory, ACreatedFileTakesItsNameOnlyWhenClosed) {
    FilesMemory::store("old.voc", "before");
    FilesMemory::reserve("new.voc");
    for (const char* name : {"OLD.VOC", "new.voc"}) {
        SCOPED_TRACE(name);
        const auto before = FilesMemory::contents(name);
        Files::Handle out = Files::create(name);
        ASSERT_NE(out, Files::kNoHandle);
        ASSERT_TRUE(Files::write(out, "after", 5));
        EXPECT_EQ(FilesMemory::contents(name), before);
        ASSERT_TRUE(Files::closeAndPlace(out));
        EXPECT_EQ(FilesMemory::contents(name), "after");

        // Every way out before the close leaves the name as it was.
        out = Files::create(name);
        ASSERT_TRUE(Files::write(out, "partial", 7));
        Files::closeAll();
        EXPECT_FALSE(Files::closeAndPlace(out)) << "nothing left to put in place";
        out = Files::create(name);
        Files::abandon(out);
        EXPECT_EQ(FilesMemory::contents(name), "after");
    }

    // Only what this run created is deleted.
    FilesMemory::store("theirs.voc", "someone else's");
    EXPECT_FALSE(Files::removeCreated("theirs.voc"));
    EXPECT_EQ(FilesMemory::contents("theirs.voc"), "someone else's");
    EXPECT_TRUE(Files::removeCreated("NEW.VOC"));
    EXPECT_EQ(FilesMemory::contents("new.voc"), std::nullopt);
}

// The injected faults count and fail the calls on memory files as on disk: the open, the
// write, the close and the rename that puts the file in place.
TEST_F(FilesInMemory, FailWhereTheDiskWouldBeMadeToFail) {
    FilesMemory::store("in.voc", "samples");
    FilesMemory::store("out.voc", "before");
    const auto copy = [] {
        char buffer[16];
        const Files::Handle in = Files::openRead("in.voc");
        const Files::Handle out = Files::create("out.voc");
        const bool copied = in != Files::kNoHandle && out != Files::kNoHandle && Files::read(in, buffer, 16) == 7 &&
                            Files::write(out, buffer, 7);
        if (!Files::close(in) || !copied) {
            Files::abandon(out);
            return false;
        }
        return Files::closeAndPlace(out);
    };
    FilesFaults::failCall(0);
    ASSERT_TRUE(copy());
    const long calls = FilesFaults::callsMade();
    EXPECT_EQ(calls, 7) << "open, create, read, write, close, close, rename";
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        FilesMemory::store("out.voc", "before");
        FilesFaults::failCall(n);
        EXPECT_FALSE(copy());
        EXPECT_EQ(FilesMemory::contents("out.voc"), "before");
        Files::closeAll();
    }
    FilesFaults::failCall(0);
    EXPECT_EQ(FilesMemory::contents("in.voc"), "samples");
}

}  // namespace
