// Finding the input, telling its kind, completing the output name. A failed open or
// read is never taken for an answer about the file: a name that leads to nothing is
// missing, but an I/O error on a file that is there ends the run with error 5, so a VOC
// file can never be taken for another kind, nor another candidate be chosen in its place.
#include "samples/sample_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/settings.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "samples/voc_walker.h"


namespace {

// Extensions tried behind a typed input name, in this order.
constexpr const char* kCandidateExtensions[] = {".VOC", ".SOU", ".SND", ".WAV"};
// Default output extension of each kind, by SampleKind value.
constexpr const char* kDefaultExtensions[] = {".SOU", ".VOC", ".SND", ".SND", ".WAV"};
// Exit status when the user declines to overwrite.
constexpr int kDeclined = 4;

enum class Probe {
    Opened,
    Missing,     // no such file (or a directory)
    Unreadable,  // a file, but this user may not read it
    Failed,      // the file system failed
};

// What a failed open says about the name.
Probe openFailure() {
    switch (Files::lastOpenFailure()) {
    case Files::OpenFailure::Missing: return Probe::Missing;
    case Files::OpenFailure::Denied: return Probe::Unreadable;
    case Files::OpenFailure::Failed: break;
    }
    return Probe::Failed;
}

// What opening a name for reading finds.
Probe probe(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) return openFailure();
    Files::close(file);
    return Probe::Opened;
}

// Appends, or returns false when the result would not fit a name buffer.
bool append(char* name, const char* extension) {
    const std::size_t used = std::strlen(name);
    const std::size_t added = std::strlen(extension);
    if (used + added >= Files::kMaxPath) return false;
    std::memcpy(name + used, extension, added + 1);
    return true;
}

// A name that ends in a separator is a directory: no extension makes it a file.
bool namesDirectory(const char* name) {
    const std::size_t length = std::strlen(name);
    return length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
}

// The first bytes of the input, up to readCount of them; how many there were. A file that
// cannot be opened or read is error 5.
std::int64_t readHead(char* head, std::int64_t readCount) {
    const bool held = inputFile != Files::kNoHandle;
    const Files::Handle file = held ? inputFile : Files::openRead(inputPath);
    if (file == Files::kNoHandle) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    if (held && !Files::seek(file, 0)) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    const std::int64_t got = Files::read(file, head, readCount);
    if (got < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    if (!held) Files::close(file);
    return got;
}

// Whether the head begins with the signature. A file shorter than the signature does not.
bool beginsWith(const unsigned char* head, std::int64_t got, const char* signature) {
    const auto need = static_cast<std::int64_t>(std::strlen(signature));
    return got >= need && std::memcmp(head, signature, static_cast<std::size_t>(need)) == 0;
}

// The formats a sound file is likely to be in instead, known by signatures that no flat
// 8-bit file plausibly begins with. Any other file is a flat file, as it always was.
constexpr std::int64_t kSignatureSpan = 4096;

std::uint32_t bigU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// An MPEG audio frame header at bytes: its version, layer and rate, and its frame's length.
struct MpegFrame {
    int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer;    // 1 to 3
    int rateIndex;
    int length;
};

bool mpegFrame(const unsigned char* bytes, MpegFrame& frame) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return false;
    const int version = (bytes[1] >> 3) & 3;
    const int layerBits = (bytes[1] >> 1) & 3;
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    const int padding = (bytes[2] >> 1) & 1;
    // Reserved values, and the free bit rate whose frames have no length to check.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (bytes[3] & 3) == 2)
        return false;
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const int layer = 4 - layerBits;
    const int table = version == 3 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex] * 1000;
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) {
        frame.length = (12 * bitrate / rate + padding) * 4;
    } else {
        frame.length = (layer == 3 && version != 3 ? 72 : 144) * bitrate / rate + padding;
    }
    frame.version = version;
    frame.layer = layer;
    frame.rateIndex = rateIndex;
    return true;
}

// Two frame headers in a row, the second where the first's frame ends, of one stream.
bool mpegFrames(const unsigned char* head, std::int64_t got, int& layer) {
    MpegFrame first, second;
    if (got < 4 || !mpegFrame(head, first) || first.length + 4 > got) return false;
    if (!mpegFrame(head + first.length, second)) return false;
    layer = first.layer;
    return second.version == first.version && second.layer == first.layer && second.rateIndex == first.rateIndex;
}

bool at(const unsigned char* head, std::int64_t got, std::int64_t offset, const char* text) {
    const auto size = static_cast<std::int64_t>(std::strlen(text));
    return offset + size <= got && std::memcmp(head + offset, text, static_cast<std::size_t>(size)) == 0;
}

// The sound format the input plainly is, with what converts it; nullptr for none.
const char* otherFormat(const unsigned char* head, std::int64_t got, char (&kind)[64], Conversion& conversion) {
    conversion = Conversion::FfmpegWav;
    int layer = 0;
    // An ID3v2 tag: "ID3", a version and revision below 0xFF, a size of four 7-bit bytes.
    if (at(head, got, 0, "ID3") && got >= 10 && head[3] < 0xFF && head[4] < 0xFF &&
        ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0)
        return "MP3 audio with an ID3 tag";
    if (mpegFrames(head, got, layer)) {
        std::snprintf(kind, sizeof kind, "MPEG audio layer %s", layer == 3 ? "III (MP3)" : layer == 2 ? "II" : "I");
        return kind;
    }
    if (at(head, got, 4, "ftyp")) {
        if (at(head, got, 8, "M4A ")) return "MP4 audio (M4A)";
        return "MP4 audio or video";
    }
    if (at(head, got, 0, "OggS") && got > 27 && head[4] == 0) {
        const std::int64_t page = 27 + head[26];
        if (at(head, got, page, "\x01vorbis")) return "Ogg Vorbis";
        if (at(head, got, page, "OpusHead")) return "Ogg Opus";
        if (at(head, got, page, "\x7f" "FLAC")) return "Ogg FLAC";
        return "Ogg";
    }
    if (at(head, got, 0, "MThd") && got >= 8 && bigU32(head + 4) == 6) {
        conversion = Conversion::None;
        return "MIDI (notes, not samples)";
    }
    if ((at(head, got, 0, "RIFF") || at(head, got, 0, "RF64") || at(head, got, 0, "BW64")) && got >= 12) {
        if (at(head, got, 0, "RIFF") && at(head, got, 8, "RMID")) {
            conversion = Conversion::None;
            return "MIDI in a RIFF file (notes, not samples)";
        }
        if (at(head, got, 8, "WAVE")) return "64-bit RIFF WAVE (RF64)";
        char form[5];
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = head[8 + i];
            form[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        form[4] = '\0';
        std::snprintf(kind, sizeof kind, "a RIFF file of form type '%s', not WAVE", form);
        return kind;
    }
    conversion = Conversion::SoxWav;
    if (at(head, got, 0, "fLaC")) return "FLAC";
    if (at(head, got, 0, "FORM") && got >= 12) {
        if (at(head, got, 8, "AIFF")) return "AIFF";
        if (at(head, got, 8, "AIFC")) return "AIFF-C";
        if (at(head, got, 8, "8SVX")) return "IFF 8SVX";
    }
    if (at(head, got, 0, ".snd") && got >= 24) return "Sun/NeXT audio (.snd)";
    return nullptr;
}

// A file plainly of another sound format is error 15, before anything is written.
void refuseOtherFormat(const unsigned char* head, std::int64_t got) {
    char kind[64];
    Conversion conversion = Conversion::None;
    if (const char* found = otherFormat(head, got, kind, conversion))
        refuseSampleFile(ErrorCode::NotSampleFile, found, conversion);
}

// "RIFF", the chunk's length (any), "WAVE".
bool isRiffWave(const unsigned char* head, std::int64_t got) {
    return got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// Why the name as typed was not found, as the system said.
int missingReason = 0;

// The input is read more than once (its kind, its length, its samples; played again):
// a pipe, a terminal, a socket or a directory cannot be, so it is refused at once.
[[noreturn]] void refuseInput(const char* name, const char* what) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "%s: the input must be a regular file, as it is read more than once", what);
    fatalErrorBecause(ErrorCode::ReadError, name, reason);
}

const char* describeType(Files::FileType type) {
    switch (type) {
    case Files::FileType::Directory: return "a directory";
    case Files::FileType::Pipe: return "a pipe";
    case Files::FileType::Terminal: return "a terminal";
    case Files::FileType::Socket: return "a socket";
    case Files::FileType::Device: return "a device";
    case Files::FileType::Missing:
    case Files::FileType::Regular: break;
    }
    return nullptr;
}

}  // namespace

bool fileExists(const char* path) { return probe(path) == Probe::Opened; }

std::int64_t fileLength(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) {
        if (openFailure() == Probe::Failed) fatalFileError(ErrorCode::ReadError, path, errno);
        return 0;
    }
    const std::int64_t length = Files::length(file);
    if (length < 0) fatalFileError(ErrorCode::ReadError, path, errno);
    Files::close(file);
    return length;
}

int inputMissingReason() { return missingReason; }

bool resolveInput() {
    // "-" names no file: it is the usual name of standard input.
    if (std::strcmp(inputPath, "-") == 0) refuseInput(inputPath, "standard input");
    AsciiCase::upperInPlace(inputPath);
    missingReason = 0;
    inputFile = Files::kNoHandle;
    // A directory under the typed name gives way to a file with one of the extensions
    // (a folder "song" beside "song.voc"); it is refused only when there is none.
    bool typedDirectory = false;
    char candidate[Files::kMaxPath];
    for (int i = -1; i < static_cast<int>(std::size(kCandidateExtensions)); ++i) {
        std::strcpy(candidate, inputPath);
        if (i >= 0 && (namesDirectory(inputPath) || !append(candidate, kCandidateExtensions[i]))) continue;
        const Files::FileType type = Files::typeOf(candidate);
        if (i < 0 && type == Files::FileType::Directory) {
            typedDirectory = true;
            continue;
        }
        if (const char* what = describeType(type)) refuseInput(candidate, what);
        // The file found stays open for the rest of the run: classified, measured and
        // copied through this one descriptor.
        const Files::Handle file = Files::openRead(candidate);
        const Probe found = file == Files::kNoHandle ? openFailure() : Probe::Opened;
        // No reason for an empty name (options alone): error 2 then names nothing.
        if (i < 0) missingReason = inputPath[0] != '\0' ? errno : 0;
        if (found == Probe::Failed) fatalFileError(ErrorCode::ReadError, candidate, errno);
        if (found == Probe::Opened) {
            std::strcpy(inputPath, candidate);
            inputFile = file;
            inputLength = Files::length(file);
            if (inputLength < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
            return true;
        }
    }
    if (typedDirectory) refuseInput(inputPath, describeType(Files::FileType::Directory));
    return false;
}

namespace {

// A VOC of 16-bit or compressed sound only, looked for through the open input.
bool unsupportedVoc(char (&kind)[64]) {
    const bool held = inputFile != Files::kNoHandle;
    const Files::Handle file = held ? inputFile : Files::openRead(inputPath);
    if (file == Files::kNoHandle) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    const std::int64_t length = held ? inputLength : Files::length(file);
    if (length < 0) fatalFileError(ErrorCode::ReadError, inputPath, errno);
    const bool unsupported = VocWalker::unsupportedSound(file, length, kind);
    if (!held) Files::close(file);
    return unsupported;
}

}  // namespace

SampleKind classifyInput() {
    // Read once; every signature is looked for in it.
    static unsigned char head[kSignatureSpan];
    const std::int64_t got = readHead(reinterpret_cast<char*>(head), kSignatureSpan);
    if (beginsWith(head, got, "Creative Voice File")) {
        // A VOC of 16-bit or compressed sound only would be copied without a change.
        char kind[64];
        if (settings.process != 0 && unsupportedVoc(kind))
            refuseSampleFile(ErrorCode::NotSampleFile, kind, Conversion::SoxVoc);
        return SampleKind::Voc;
    }
    if (beginsWith(head, got, "SOUND")) return SampleKind::SoundHeader;
    if (isRiffWave(head, got)) return SampleKind::Wav;
    refuseOtherFormat(head, got);
    // Every other file, whatever its name or content, has the 32-byte header.
    return SampleKind::Header32;
}

namespace {

// A name as a shell reads it: as it is where that is safe, else in single quotes.
void appendShellWord(std::string& out, const char* name) {
    bool plain = name[0] != '\0' && name[0] != '-';
    for (const char* c = name; *c != '\0'; ++c) {
        const bool safe = std::isalnum(static_cast<unsigned char>(*c)) || std::strchr("._/+,:@%=-", *c) != nullptr;
        if (!safe) plain = false;
    }
    if (plain) {
        out += name;
        return;
    }
    out += '\'';
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '\'') {
            out += "'\\''";
        } else {
            out += *c;
        }
    }
    out += '\'';
}

}  // namespace

void refuseSampleFile(ErrorCode code, const char* reason, Conversion conversion) {
    char detail[kDetailSize];
    describeRefusal(detail, inputPath, reason);
    if (conversion == Conversion::None) fatalError(code, detail);

    // The command names the file as the host has it: the typed name's case may differ.
    char hostPath[Files::kMaxPath];
    if (!Files::resolveName(inputPath, hostPath, sizeof hostPath))
        std::snprintf(hostPath, sizeof hostPath, "%s", inputPath);
    std::string copy(hostPath);
    const std::size_t slash = copy.rfind('/');
    const std::size_t dot = copy.rfind('.');
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1)) copy.resize(dot);
    copy += conversion == Conversion::SoxVoc ? "-8bit.voc" : "-8bit.wav";

    std::string command = "Convert it with: ";
    if (conversion == Conversion::FfmpegWav) {
        command += "ffmpeg -i ";
        appendShellWord(command, hostPath);
        command += " -c:a pcm_u8 ";
    } else {
        command += "sox ";
        appendShellWord(command, hostPath);
        command += " -b 8 -e unsigned-integer ";
    }
    appendShellWord(command, copy.c_str());
    fatalErrorAdvising(code, detail, command.c_str());
}

void nameOutput() {
    AsciiCase::upperInPlace(outputPath);
    if (outputPath[0] == '\0') {
        std::strcpy(outputPath, kScratchOutput);
    } else if (std::strchr(outputPath, '.') == nullptr && !namesDirectory(outputPath)) {
        // The command line leaves room for the extension; were there none, the name
        // would be used as typed rather than cut.
        append(outputPath, kDefaultExtensions[static_cast<int>(inputKind)]);
    }

    // Another name of the input (./name, a link) is the input all the same.
    if (std::strcmp(outputPath, inputPath) == 0 || Files::sameFile(outputPath, inputPath))
        fatalError(ErrorCode::SameFile, inputPath);

    // A file that this user may not read, or that fails to open, is still a file, and a
    // link that leads nowhere is still something at the name: ask rather than overwrite
    // it unasked.
    const bool taken = probe(outputPath) != Probe::Missing || Files::nameTaken(outputPath);
    if (taken && settings.over == 0 && settings.process == 1) {
        Console::print("Overwrite %s? (Y or [N]) ", Console::shown(outputPath).c_str());
        const int key = Keyboard::readKeyEcho();
        Console::print("\n");
        if (key != 'Y' && key != 'y') Process::exit(kDeclined);
    }
}
