/*
 * Tests command-line handling in two ways: parse() applies arguments inside the test process and
 * reads back the global settings record and file names, while runKlaron starts the built program
 * and compares its exit status and its whole output. Table-driven rows cover options applied left
 * to right, file names, the bytes of the factory record, error messages with their status codes,
 * the banner before error 2, and the usage screen. Each in-process parse resets the globals first,
 * so rows do not depend on one another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "control/command_line.h"
#include "run_program.h"
#include "tests/support/reset.h"

namespace {

// Applies a command line in-process (only lines that end neither in an error, a save
// nor the usage screen) and hands back the record as the rest of the run sees it.
Settings parse(std::vector<std::string> arguments) {
    // Settings and both paths are globals, so without this reset each row would start from the
    // options of the row before it.
    Reset::settingsAndNames();
    // The program name goes in as argv[0], so the listed arguments sit where a real command line
    // puts them.
    arguments.insert(arguments.begin(), "klaron");
    std::vector<char*> argv;
    // The pointers are taken after the insert, which may reallocate the vector. They point into
    // the by-value vector's strings, which live until this function returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    parseCommandLine(static_cast<int>(argv.size()), argv.data());
    // The global record is returned by value, so a later reset does not change what the caller
    // checks.
    return settings;
}

// One row holds the arguments and the value each settings field must have afterwards, all compared
// as int.
struct SettingsCase {
    std::vector<std::string> arguments;
    int nr, min, max, time, size, process, play, over, port, pause, fancy;
};

// nr is the converted value: 100 minus the typed percentage.
const SettingsCase kSettingsCases[] = {
    {{"in"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/RANGE=21", "in"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/range=20"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/range=2"}, 0, 127, 129, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/range=255"}, 0, 1, 255, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/range=40", "/min=-5"}, 0, 123, 148, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/min=-127", "/max=127"}, 0, 1, 255, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/nr=0"}, 100, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"-NR=67"}, 33, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/nr= +40"}, 60, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/size=300"}, 0, 118, 138, 3600, 300, 1, 3, 0, 0x220, 1, 1},
    {{"/s=1"}, 0, 118, 138, 3600, 1, 1, 3, 0, 0x220, 1, 1},
    {{"/size=32000"}, 0, 118, 138, 3600, 32000, 1, 3, 0, 0x220, 1, 1},
    {{"/t=-1"}, 0, 118, 138, -1, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/time=70000"}, 0, 118, 138, 4464, 200, 1, 3, 0, 0x220, 1, 1},  // kept to 16 bits
    {{"/port=240"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x240, 1, 1},
    {{"/P=0x3F0"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x3f0, 1, 1},
    {{"/port=xyz"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/o"}, 0, 118, 138, 3600, 200, 1, 3, 1, 0x220, 1, 1},
    {{"/over", "/noover"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/noplay"}, 0, 118, 138, 3600, 200, 1, 0, 0, 0x220, 1, 1},
    {{"/noplay", "/playoi"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/noplay", "/play"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/playi"}, 0, 118, 138, 3600, 200, 1, 1, 0, 0x220, 1, 1},
    {{"/PLAYO"}, 0, 118, 138, 3600, 200, 1, 2, 0, 0x220, 1, 1},
    {{"/noprocess"}, 0, 118, 138, 3600, 200, 0, 3, 0, 0x220, 1, 1},
    {{"/nopr", "/process"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
    {{"/nopause", "/nofancy"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 0, 0},
    {{"/nopause", "/pause", "/nofancy", "/fancy"}, 0, 118, 138, 3600, 200, 1, 3, 0, 0x220, 1, 1},
};

// Later options override earlier ones. For example, /range=40 sets 108 to 148 around 128, and
// /min=-5 then moves only the minimum to 123. /time=70000 keeps its low 16 bits: 70000 - 65536 =
// 4464.
TEST(CommandLine, AppliesOptionsLeftToRight) {
    for (const SettingsCase& row : kSettingsCases) {
        std::string line;
        for (const std::string& argument : row.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        Settings s = parse(row.arguments);
        // int{} makes a one-byte field compare and print as a number rather than as a character.
        EXPECT_EQ(int{s.nr}, row.nr);
        EXPECT_EQ(int{s.min}, row.min);
        EXPECT_EQ(int{s.max}, row.max);
        EXPECT_EQ(int{s.time}, row.time);
        EXPECT_EQ(int{s.size}, row.size);
        EXPECT_EQ(int{s.process}, row.process);
        EXPECT_EQ(int{s.play}, row.play);
        EXPECT_EQ(int{s.over}, row.over);
        EXPECT_EQ(int{s.port}, row.port);
        EXPECT_EQ(int{s.pause}, row.pause);
        EXPECT_EQ(int{s.fancy}, row.fancy);
    }
}

// Only the first two names count. A leading '/' makes an argument a name rather than an option
// when it is a path, and both names are lowercased, backslashes included.
TEST(CommandLine, TakesFileNamesLowercasedAndIgnoresAThird) {
    struct Row {
        std::vector<std::string> arguments;
        const char* input;
        const char* output;
    } rows[] = {
        {{"SONG.VOC", "Clean", "third"}, "song.voc", "clean"},
        {{"/nr=5", "in", "/o", "out"}, "in", "out"},
        // Absolute paths begin with "/" like options but are file names, whatever
        // option their first component looks like.
        {{"/home/Me/Song.voc"}, "/home/me/song.voc", ""},
        {{"/root/a.voc", "/opt/b"}, "/root/a.voc", "/opt/b"},
        {{"/s/x", "/r/y"}, "/s/x", "/r/y"},
        {{"/?/x", "/h/"}, "/?/x", "/h/"},
        {{"dir/in.voc", "..\\OUT"}, "dir/in.voc", "..\\out"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        // The returned record is not needed here. Names are read from inputPath and outputPath,
        // and the output name is empty when only one name is given.
        parse(row.arguments);
        EXPECT_STREQ(inputPath, row.input);
        EXPECT_STREQ(outputPath, row.output);
    }
}

// memcmp checks the record's first 18 bytes as they lie in memory, so changing the order, type or
// padding of its fields breaks this test.
TEST(CommandLine, FactoryRecordHasItsDocumentedBytes) {
    const unsigned char expected[18] = {0x64, 0x76, 0x00, 0x8A, 0x00, 0x10, 0x0E, 0xC8, 0x00,
                                        0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x20, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(&factorySettings, expected, sizeof expected), 0);
}

// The banner's rule: U+2500 78 times.
const char kRule[] =
    "──────────────────────────────────────────────────────────────────────────────";

const char kHint[] = "Type KLARON /? or see KLARON.DOC for more information\n";

// Builds an error run's expected output: a blank line, "Error #", the number and message, a blank
// line, then the hint.
std::string errorText(const std::string& message) { return "\nError #" + message + "\n\n" + kHint; }

// Each row's status is the number its message starts with. The rows also fix the order of checks:
// out-of-bounds values win over the usage screen and over later bad options, and a name too long
// for a path is refused as an invalid option.
TEST(CommandLine, RefusesBadOptionsAndValuesWithTheirMessage) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } rows[] = {
        {{"/xyz"}, 1, "1: Invalid command line option: /xyz"},
        {{"-XYZ", "in"}, 1, "1: Invalid command line option: /xyz"},
        {{"/?", "/process=", "/bad"}, 1, "1: Invalid command line option: /bad"},
        {{"/range=256"}, 8, "8: Option value out of bounds: /RANGE from 2 to 254"},
        {{"/range=-256"}, 8, "8: Option value out of bounds: /RANGE from 2 to 254"},
        {{"/range=1"}, 8, "8: Option value out of bounds: Minimum must be smaller than maximum"},
        {{"/range=-255"}, 8, "8: Option value out of bounds: Minimum must be smaller than maximum"},
        {{"/min=-128"}, 8, "8: Option value out of bounds: /RANGE from 2 to 254"},
        {{"/max=128"}, 8, "8: Option value out of bounds: /RANGE from 2 to 254"},
        {{"/min=5", "/max=5"}, 8, "8: Option value out of bounds: Minimum must be smaller than maximum"},
        {{"/size=0"}, 8, "8: Option value out of bounds: /SIZE from 1 to 32000"},
        {{"/size=32001"}, 8, "8: Option value out of bounds: /SIZE from 1 to 32000"},
        {{"/size=abc"}, 8, "8: Option value out of bounds: /SIZE from 1 to 32000"},
        {{"/nr=101"}, 8, "8: Option value out of bounds: /NR from 0 to 100"},
        {{"/nr=-1"}, 8, "8: Option value out of bounds: /NR from 0 to 100"},
        // Validation comes before the usage screen, and the limits before the rest.
        {{"/nr=150", "/size=0", "/?"}, 8, "8: Option value out of bounds: /SIZE from 1 to 32000"},
        {{std::string(Files::kMaxPath - 4, 'a')}, 1,
         "1: Invalid command line option: " + std::string(Files::kMaxPath - 4, 'a')},
    };
    for (const Row& row : rows) {
        // The trace is cut to 20 characters so the long-name row does not flood the log.
        SCOPED_TRACE(row.arguments.front().substr(0, 20));
        RunResult result = runKlaron(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.output, errorText(row.message));
    }
}

// Options alone are accepted, but the banner is printed and the run then ends with error 2 because
// no input file was named.
TEST(CommandLine, OptionsWithoutAFileNameAreError2AfterTheBanner) {
    RunResult result = runKlaron({"/nr=50"});
    EXPECT_EQ(result.status, 2);
    const std::string banner = "\nKlaron 1.3                                         8-bit sample hiss reduction\n" +
                               std::string(kRule) + "\n";
    EXPECT_EQ(result.output, banner + errorText("2: Input file not found"));
}

// The named output already exists, and the input does not. The run must fail on the command line
// before the output is opened, and the file keeps its bytes.
TEST(CommandLine, FailingCommandLineLeavesANamedOutputAlone) {
    TempDir dir;
    writeFile(dir / "out.snd", "keep me");
    for (const char* bad : {"/xyz", "/nr=101"}) {
        RunResult result = runKlaron({"in.snd", "out.snd", bad}, {.directory = dir.path()});
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(readFile(dir / "out.snd"), "keep me");
    }
}

// The whole usage screen as shown with the factory defaults stored in the program.
const char kUsage[] =
    "\n"
    "Klaron 1.3                                         8-bit sample hiss reduction\n"
    "──────────────────────────────────────────────────────────────────────────────\n"
    "Usage:\n"
    "         KLARON <inputfile[.ext]> [outputfile[.ext]] [options]\n"
    "\n"
    "Options:                                                      Defaults\n"
    "         /NR=#            Noise reduction level               100 percent\n"
    "         /SIZE=#          Minimum duration of hiss            200 samples\n"
    "         /RANGE=#         Hiss spectrum (0 to 254)            20 units\n"
    "         /MIN=#           Hiss lower limit (-127 to +127)    -10 units\n"
    "         /MAX=#           Hiss upper limit (-127 to +127)     10 units\n"
    "         /[NO]FANCY       Screen display type                 FANCY\n"
    "         /[NO]OVER        Overwrite output file               NOOVER\n"
    "         /[NO]PROCESS     Noise processor mode                PROCESS\n"
    "         /[NO]PAUSE       Pause after playback                PAUSE\n"
    "         /[NO]PLAY[I][O]  Playback mode (none, in, out)       PLAYIO\n"
    "         /TIME=#          Playback timer                      3600 seconds\n"
    "         /PORT=#          Soundblaster IO port number         220 hex\n"
    "         /SAVE            Save new defaults to KLARON.EXE\n"
    "         /RESET           Reset factory defaults in KLARON.EXE\n"
    "\n"
    "         Samples may be VOC, SND, SOU or any 8-bit raw data\n";

// With no arguments the usage screen is shown and the status is 0, not an error.
TEST(UsageScreen, ShowsTheStoredDefaultsWithoutArguments) {
    RunResult result = runKlaron({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kUsage);
}

// "-?", "?x", "/help" and "/h" all ask for the usage screen, which shows this command line's
// values. For example, /range=30 gives -15 to 15, and /min=-5 then leaves a range of 20 with 15 as
// the maximum.
TEST(UsageScreen, ShowsTheValuesOfThisCommandLine) {
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    } rows[] = {
        {{"/nr=40", "/?"}, {"Noise reduction level               40 percent"}},
        {{"-?", "/range=30", "/min=-5"},
         {"            20 units", "    -5 units", "     15 units"}},
        {{"?x", "/size=7", "/t=-2", "/p=3f0"}, {"7 samples", "-2 seconds", "3f0 hex"}},
        {{"/help", "/nofancy", "/o", "/nopr", "/nopause", "/playi"},
         {"NOFANCY\n", " OVER\n", "NOPROCESS\n", "NOPAUSE\n", "PLAYI\n"}},
        {{"/h", "/playo"}, {"PLAYO\n"}},
        {{"/h", "/noplay"}, {"NOPLAY\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        RunResult result = runKlaron(row.arguments);
        EXPECT_EQ(result.status, 0);
        // Only substrings are searched for. A trailing "\n" in an expected string ties it to the
        // end of its line, so "PLAYI\n" cannot match "PLAYIO".
        for (const std::string& line : row.lines) EXPECT_NE(result.output.find(line), std::string::npos) << line;
    }
}

// --help prints the same usage screen, and --version prints only the banner's first line. Both
// must be whole arguments with exact case.
TEST(UsageScreen, LongHelpAndVersionOnlyAsWholeArguments) {
    const std::string versionLine = "Klaron 1.3                                         8-bit sample hiss reduction\n";
    RunResult help = runKlaron({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, kUsage);
    RunResult version = runKlaron({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, versionLine);
    // Anything else that starts with "--" is still an invalid option.
    for (const char* other : {"--helpme", "--vers", "--HELP", "--", "--nofancy"}) {
        SCOPED_TRACE(other);
        // An input name is given so that the status of 1 comes from the option rather than from a
        // missing input file.
        RunResult result = runKlaron({"in.voc", other});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("Invalid command line option"), std::string::npos) << result.output;
    }
}

}  // namespace
