// The manual's batch recipes, taken from the manual itself and run as a user would on a
// game's sound folder: upper-case names, VOC and WAV files side by side, a subfolder, a
// text file, and a 16-bit WAV file that KLARON refuses. Every sample file must come out
// cleaned into the new tree under its lower-case name, exactly as a single run cleans it,
// and the refused file must be in the log with its status. The man page must carry the
// same recipes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "package/shell.h"
#include "run_program.h"
#include "tests/support/voc_builder.h"
#include "tests/support/wav_builder.h"

namespace {

// The code block that begins with firstLine: the lines from it to the first "done",
// without their common indentation.
std::string recipe(const std::string& text, const std::string& firstLine) {
    std::istringstream lines(text);
    std::string line, block;
    std::size_t indent = std::string::npos;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            if (start == std::string::npos || line.compare(start, std::string::npos, firstLine) != 0) continue;
            indent = start;
        }
        block += (line.size() > indent ? line.substr(indent) : "") + "\n";
        if (line.find_first_not_of(' ') == indent && line.compare(indent, std::string::npos, "done") == 0) break;
    }
    return block;
}

// The man page's text of a block, as the reader sees it.
std::string unroff(std::string text) {
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\-", "-"}, {"\\e", "\\"}}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

constexpr const char* kFolderRecipe = "shopt -s nocaseglob nullglob";
constexpr const char* kTreeRecipe = "src=~/games/warlords dst=~/games/warlords-clean";

// Speech-like loud blocks between stretches of hiss inside the default band.
std::string samples(char loud) {
    std::string hiss;
    for (int i = 0; i < 900; ++i) hiss += static_cast<char>(i % 2 ? 0x83 : 0x7D);
    return hiss + std::string(300, loud) + hiss;
}

struct SampleFile {
    std::string name;     // as the game has it
    std::string cleaned;  // the cleaned file's name under the new root
    std::string bytes;
};

class BatchRecipes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Shell::found("bash") || !Shell::found("find") || !Shell::found("grep")) {
            GTEST_SKIP() << "skipped: bash, find and grep are needed";
        }
        manual_ = readFile(KLARON_SOURCE_DIR "/docs/KLARON.DOC");
        // Where the tree recipe expects the game: ~/games/warlords.
        ASSERT_EQ(mkdir((home_ / "games").c_str(), 0755), 0);
        for (const std::string& folder : {game_, game_ + "/SOUNDS"}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (const SampleFile& file : files_) writeFile(game_ + "/" + file.name, file.bytes);
        writeFile(game_ + "/MUSIC16.WAV", sixteenBit_);
        writeFile(game_ + "/README.TXT", "not a sample\n");
        // PATH finds the built program as "klaron".
        const std::string binary = KLARON_BINARY;
        path_ = "PATH=" + binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin";
    }

    // What one run of the program makes of a file, to compare with the batch's output.
    std::string cleanedAlone(const SampleFile& file) {
        TempDir alone;
        std::string extension = file.name.substr(file.name.rfind('.'));
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        writeFile(alone / ("in" + extension), file.bytes);
        RunResult run = runKlaron({"in" + extension, "out" + extension, "/noplay", "/nopause", "/nofancy"},
                                  {.directory = alone.path()});
        EXPECT_EQ(run.status, 0) << run.output;
        return readFile(alone / ("out" + extension));
    }

    // Runs a recipe with bash in directory, HOME being the test's scratch folder.
    void run(const std::string& script, const std::string& directory) {
        int status = -1;
        const std::string output =
            Shell::capture("cd " + Shell::quoted(directory) + " && env -i " + path_ + " HOME=" + home_.path() +
                               " bash -c " + Shell::quoted(script) + " </dev/null 2>&1",
                           &status);
        EXPECT_EQ(status, 0) << script << output;
    }

    void expectCleanedInto(const std::string& root, const std::string& log) {
        for (const SampleFile& file : files_) {
            ASSERT_TRUE(exists(root + "/" + file.cleaned)) << file.cleaned << " missing; log:\n" << readFile(log);
            EXPECT_TRUE(readFile(root + "/" + file.cleaned) == cleanedAlone(file)) << file.cleaned;
            EXPECT_FALSE(readFile(root + "/" + file.cleaned) == file.bytes) << file.cleaned << " was not cleaned";
        }
        const std::string refused = readFile(log);
        EXPECT_NE(refused.find("MUSIC16.WAV: exit status 14: Error #14"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("VOC"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("README"), std::string::npos) << refused;
        EXPECT_FALSE(exists(root + "/music16.wav"));
        EXPECT_FALSE(exists(root + "/readme.txt"));
    }

    TempDir home_;
    const std::string game_ = home_ / "games/warlords";
    std::string manual_;
    std::string path_;
    const std::vector<SampleFile> files_ = {
        {"GUN.VOC", "gun.voc", Voc::header() + Voc::sound(samples('\xF0')) + Voc::terminator},
        {"INTRO.WAV", "intro.wav", Wav::file(samples('\x10'))},
        {"SOUNDS/DOOR.VOC", "SOUNDS/door.voc", Voc::header() + Voc::sound(samples('\xE0')) + Voc::terminator},
        {"SOUNDS/STEP.WAV", "SOUNDS/step.wav", Wav::file(samples('\x20'), 2)},
    };
    const std::string sixteenBit_ = Wav::riff(Wav::fmt(1, 11025, 16) + Wav::chunk("data", std::string(4000, '\x01')));
};

TEST_F(BatchRecipes, DosFolderRecipeCleansEveryVocAndWavOfTheFolder) {
    const std::string script = recipe(manual_, kFolderRecipe);
    ASSERT_NE(script.find("done"), std::string::npos) << "no recipe starting \"" << kFolderRecipe << "\" in the manual";
    run(script, game_);
    // The folder recipe takes the folder's own files, not its subfolders.
    const std::string clean = game_ + "/clean";
    for (const SampleFile& file : {files_[0], files_[1]}) {
        ASSERT_TRUE(exists(clean + "/" + file.cleaned)) << file.cleaned << "; log:\n" << readFile(clean + "/refused.log");
        EXPECT_TRUE(readFile(clean + "/" + file.cleaned) == cleanedAlone(file)) << file.cleaned;
    }
    EXPECT_FALSE(exists(clean + "/SOUNDS"));
    const std::string refused = readFile(clean + "/refused.log");
    EXPECT_NE(refused.find("MUSIC16.WAV: exit status 14: Error #14"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("VOC"), std::string::npos) << refused;
    EXPECT_FALSE(exists(clean + "/music16.wav"));
}

TEST_F(BatchRecipes, TreeRecipeCleansEveryVocAndWavIntoTheNewRoot) {
    std::string script = recipe(manual_, kTreeRecipe);
    ASSERT_NE(script.find("done"), std::string::npos) << "no recipe starting \"" << kTreeRecipe << "\" in the manual";
    run(script, home_.path());
    const std::string root = home_ / "games/warlords-clean";
    expectCleanedInto(root, root + "/refused.log");
    // The source tree is as it was.
    for (const SampleFile& file : files_) EXPECT_TRUE(readFile(game_ + "/" + file.name) == file.bytes) << file.name;
}

TEST_F(BatchRecipes, ManPageCarriesTheManualsRecipes) {
    const std::string manPage = unroff(readFile(KLARON_SOURCE_DIR "/docs/klaron.1"));
    for (const char* first : {kFolderRecipe, kTreeRecipe}) {
        const std::string inManual = recipe(manual_, first);
        ASSERT_FALSE(inManual.empty()) << first;
        EXPECT_EQ(recipe(manPage, first), inManual) << first;
    }
}

}  // namespace
