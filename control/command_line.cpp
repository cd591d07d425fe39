/*
 * Scans the arguments once, left to right, into the shared settings record and the input and
 * output names. Whole-argument --help and --version only set flags. Every other argument is
 * lowercased in place, has a leading "-" turned into "/", and is matched against a prefix table
 * whose action reads any value after the prefix. Arguments that match nothing become names unless
 * they start with "/", which ends the run. After the scan come, in order, the range checks, the
 * save, the usage screen, the version line and the turn of /NR into a kept percentage.
 */
#include "control/command_line.h"

#include <cstdint>
#include <cstring>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/settings.h"
#include "control/banner.h"
#include "control/defaults_store.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

// Requests gathered during one scan of the command line.
bool saveRequested = false;
bool usageRequested = false;
bool versionRequested = false;

// The two long options every Linux tool answers, taken only as whole arguments; any
// other argument beginning with "--" is still an invalid option.
constexpr const char* kHelpArgument = "--help";
constexpr const char* kVersionArgument = "--version";

enum class Action : std::uint8_t {
    Range, Nr, Size, Time, Port, Save, NoProcess, Process, Pause, NoPause, NoFancy, Fancy,
    NoPlay, PlayBoth, PlayInput, PlayOutput, Min, Max, Reset, NoOver, Over, Usage,
};

struct Option {
    const char* prefix;
    Action action;
};

// Tried in this order; the first prefix the argument begins with decides. The order
// matters: "/size=" before "/s", "/playio" before "/playi", "/nopr" before "/pr".
constexpr Option kOptions[] = {
    {"/range=", Action::Range},     {"/nr=", Action::Nr},           {"/size=", Action::Size},
    {"/s=", Action::Size},          {"/time=", Action::Time},       {"/t=", Action::Time},
    {"/port=", Action::Port},       {"/p=", Action::Port},          {"/s", Action::Save},
    {"/nopr", Action::NoProcess},   {"/pr", Action::Process},       {"/pause", Action::Pause},
    {"/nopause", Action::NoPause},  {"/nofancy", Action::NoFancy},  {"/fancy", Action::Fancy},
    {"/noplay", Action::NoPlay},    {"/playio", Action::PlayBoth},  {"/playoi", Action::PlayBoth},
    {"/playi", Action::PlayInput},  {"/playo", Action::PlayOutput}, {"/play", Action::PlayBoth},
    {"/min=", Action::Min},         {"/max=", Action::Max},         {"/r", Action::Reset},
    {"/noover", Action::NoOver},    {"/o", Action::Over},           {"?", Action::Usage},
    {"/?", Action::Usage},          {"/h", Action::Usage},
};

// The six blanks isspace accepts in the C locale, tested directly so no locale setting changes
// them.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A signed decimal number of 32 bits, wrapping like the two's complement it is kept in:
// leading blanks, one optional sign, digits up to the first non-digit; no digits is 0.
std::int32_t readDecimal(const char* text) {
    while (isBlank(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint32_t value = 0;
    // Unsigned arithmetic wraps modulo 2^32 instead of overflowing: "4294967297" reads as 1.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
    // Negating the unsigned value lets "-2147483648" give the lowest 32-bit value without signed
    // overflow.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// An unsigned hexadecimal number, with or without "0x", kept to 16 bits; the previous
// value when there is none.
std::uint16_t readHex(const char* text, std::uint16_t previous) {
    while (isBlank(*text)) ++text;
    // The prefix is skipped only when a hex digit follows; the NUL test keeps strchr from matching
    // the terminator, so "0x" alone reads as 0 from its first digit. Only lowercase digits count,
    // which works because arguments are lowercased before any option applies.
    if (text[0] == '0' && text[1] == 'x' && text[2] != '\0' && std::strchr("0123456789abcdef", text[2])) text += 2;
    std::uint32_t value = 0;
    bool digits = false;
    for (;; ++text) {
        char c = *text;
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            break;
        }
        value = value * 16u + digit;
        digits = true;
    }
    // Only the low 16 bits are kept: "12345" gives 0x2345.
    return digits ? static_cast<std::uint16_t>(value) : previous;
}

void apply(Action action, const char* value) {
    switch (action) {
    case Action::Range: {
        // The value is cut to 16 bits, halved toward zero and centred on 128: /RANGE=100 gives min
        // 78 and max 178, /RANGE=101 the same, and /RANGE=0 makes min equal max, which validate
        // refuses.
        auto half = static_cast<std::int16_t>(static_cast<std::int16_t>(readDecimal(value)) / 2);
        settings.min = static_cast<std::uint16_t>(128 - half);
        settings.max = static_cast<std::uint16_t>(128 + half);
        break;
    }
    case Action::Nr: settings.nr = static_cast<std::int8_t>(readDecimal(value)); break;
    case Action::Size: settings.size = readDecimal(value); break;
    case Action::Time: settings.time = static_cast<std::int16_t>(readDecimal(value)); break;
    case Action::Port: settings.port = readHex(value, settings.port); break;
    case Action::Save: saveRequested = true; break;
    case Action::NoProcess: settings.process = 0; break;
    case Action::Process: settings.process = 1; break;
    case Action::Pause: settings.pause = 1; break;
    case Action::NoPause: settings.pause = 0; break;
    case Action::NoFancy: settings.fancy = 0; break;
    case Action::Fancy: settings.fancy = 1; break;
    case Action::NoPlay: settings.play = 0; break;
    case Action::PlayBoth: settings.play = 3; break;
    case Action::PlayInput: settings.play = 1; break;
    case Action::PlayOutput: settings.play = 2; break;
    // Limits are offsets from 128: /MIN=-127 stores 1, while /MIN=-128 stores 0 and fails
    // validation.
    case Action::Min: settings.min = static_cast<std::uint16_t>(readDecimal(value) + 128); break;
    case Action::Max: settings.max = static_cast<std::uint16_t>(readDecimal(value) + 128); break;
    // Restores the factory record and forces a save, so /RESET writes it back into the program
    // file.
    case Action::Reset:
        settings = factorySettings;
        saveRequested = true;
        break;
    case Action::NoOver: settings.over = 0; break;
    case Action::Over: settings.over = 1; break;
    case Action::Usage: usageRequested = true; break;
    }
}

// Prefixes compare by their own length, so text after a flag's prefix is ignored: "/save" and
// "/sxyz" both match "/s", "/reset" matches "/r", and "?anything" asks for usage.
const Option* findOption(const char* argument) {
    for (const Option& option : kOptions) {
        if (std::strncmp(argument, option.prefix, std::strlen(option.prefix)) == 0) return &option;
    }
    return nullptr;
}

// The first name is the input and the second the output; any later ones are dropped without
// notice.
void takeFileName(const char* argument) {
    // Room for a default extension too; a name is never cut.
    if (std::strlen(argument) + 4 >= Files::kMaxPath) fatalError(ErrorCode::InvalidOption, argument);
    if (inputPath[0] == '\0') {
        std::strcpy(inputPath, argument);
    } else if (outputPath[0] == '\0') {
        std::strcpy(outputPath, argument);
    }
}

// Checks run in this order, and the first failure ends the run with its message; nr is still the
// reduction percentage here.
void validate() {
    if (settings.min < 1 || settings.min > 255 || settings.max < 1 || settings.max > 255) {
        fatalError(ErrorCode::OutOfBounds, "/RANGE from 2 to 254");
    }
    if (settings.min >= settings.max) fatalError(ErrorCode::OutOfBounds, "Minimum must be smaller than maximum");
    if (settings.size < 1 || settings.size > 32000) fatalError(ErrorCode::OutOfBounds, "/SIZE from 1 to 32000");
    if (settings.nr < 0 || settings.nr > 100) fatalError(ErrorCode::OutOfBounds, "/NR from 0 to 100");
}

// Maps Settings::play back to the option that sets it; any value other than 1 to 3 reads as
// NOPLAY.
const char* playName(std::uint8_t play) {
    switch (play) {
    case 1: return "PLAYI";
    case 2: return "PLAYO";
    case 3: return "PLAYIO";
    default: return "NOPLAY";
    }
}

}  // namespace

// Shows the record as it stands, so after a scan the options just given fill the Defaults column,
// with limits as offsets from 128 and the range as their difference.
void showUsage() {
    printBanner();
    Console::write("Usage:\n         KLARON <inputfile[.ext]> [outputfile[.ext]] [options]\n\n");
    Console::write("Options:                                                      Defaults\n");
    Console::print("         /NR=#            Noise reduction level               %d percent\n", settings.nr);
    Console::print("         /SIZE=#          Minimum duration of hiss            %d samples\n", settings.size);
    Console::print("         /RANGE=#         Hiss spectrum (0 to 254)            %d units\n",
                   settings.max - settings.min);
    Console::print("         /MIN=#           Hiss lower limit (-127 to +127)    %d units\n", settings.min - 128);
    Console::print("         /MAX=#           Hiss upper limit (-127 to +127)     %d units\n", settings.max - 128);
    Console::print("         /[NO]FANCY       Screen display type                 %s\n",
                   settings.fancy ? "FANCY" : "NOFANCY");
    Console::print("         /[NO]OVER        Overwrite output file               %s\n",
                   settings.over ? "OVER" : "NOOVER");
    Console::print("         /[NO]PROCESS     Noise processor mode                %s\n",
                   settings.process ? "PROCESS" : "NOPROCESS");
    Console::print("         /[NO]PAUSE       Pause after playback                %s\n",
                   settings.pause ? "PAUSE" : "NOPAUSE");
    Console::print("         /[NO]PLAY[I][O]  Playback mode (none, in, out)       %s\n", playName(settings.play));
    Console::print("         /TIME=#          Playback timer                      %d seconds\n", settings.time);
    Console::print("         /PORT=#          Soundblaster IO port number         %x hex\n", settings.port);
    Console::write("         /SAVE            Save new defaults to KLARON.EXE\n");
    Console::write("         /RESET           Reset factory defaults in KLARON.EXE\n\n");
    Console::write("         Samples may be VOC, SND, SOU or any 8-bit raw data\n");
    Process::exit(0);
}

void parseCommandLine(int argc, char** argv) {
    // The request flags are module state, cleared so each call starts without earlier requests.
    saveRequested = false;
    usageRequested = false;
    versionRequested = false;
    // With no arguments, the usage screen shows the stored defaults and the process ends.
    if (argc <= 1) showUsage();

    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        // Compared before lowercasing, so "--HELP" later becomes "/-help" and is refused as an
        // invalid option.
        if (std::strcmp(argument, kHelpArgument) == 0) {
            usageRequested = true;
            continue;
        }
        if (std::strcmp(argument, kVersionArgument) == 0) {
            versionRequested = true;
            continue;
        }
        // An absolute path begins with "/" like an option, but no option holds a second "/".
        bool absolutePath = argument[0] == '/' && std::strchr(argument + 1, '/') != nullptr;
        AsciiCase::lowerInPlace(argument);
        if (absolutePath) {
            takeFileName(argument);
            continue;
        }
        // "-" alone is a name (standard input's), which the input check refuses.
        if (std::strcmp(argument, "-") == 0 && inputPath[0] == '\0') {
            takeFileName(argument);
            continue;
        }
        // Lets "-nr=50" work as "/nr=50".
        if (argument[0] == '-') argument[0] = '/';

        if (const Option* option = findOption(argument)) {
            apply(option->action, argument + std::strlen(option->prefix));
        } else if (argument[0] == '/') {
            fatalError(ErrorCode::InvalidOption, argument);
        } else {
            takeFileName(argument);
        }
    }

    validate();
    // Validation comes first so a bad record is never saved, and the save comes before usage and
    // version, which end the process; nr is still the reduction level, so that is what gets
    // stored.
    if (saveRequested) saveDefaults(Process::programPath());
    if (usageRequested) showUsage();
    if (versionRequested) {
        printVersion();
        Process::exit(0);
    }
    // A run that only saves defaults, with no input named, ends with status 2.
    if (saveRequested && inputPath[0] == '\0') Process::exit(2);
    // From here on nr is the percentage kept: /NR=30 becomes 70.
    settings.nr = static_cast<std::int8_t>(100 - settings.nr);
}
