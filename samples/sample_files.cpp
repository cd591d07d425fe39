// Finding the input, telling its kind, completing the output name. A failed open or
// read is never taken for an answer about the file: a name that leads to nothing is
// missing, but an I/O error on a file that is there ends the run with error 5, so a VOC
// file can never be taken for another kind, nor another candidate be chosen in its place.
#include "samples/sample_files.h"

#include <cstring>
#include <iterator>

#include "control/ascii_case.h"
#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/settings.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"

SampleKind inputKind = SampleKind::Raw;
std::int64_t inputLength = 0;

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

// The length of a file found a moment ago; it must still open and tell its length.
std::int64_t measure(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) fatalError(ErrorCode::ReadError, path);
    const std::int64_t length = Files::length(file);
    if (length < 0) fatalError(ErrorCode::ReadError, path);
    Files::close(file);
    return length;
}

// The first bytes of the input, up to 26 of them; how many there were. A file that
// cannot be opened or read is error 5.
std::int64_t readHead(char* head, std::int64_t readCount) {
    Files::Handle file = Files::openRead(inputPath);
    if (file == Files::kNoHandle) fatalError(ErrorCode::ReadError, inputPath);
    const std::int64_t got = Files::read(file, head, readCount);
    if (got < 0) fatalError(ErrorCode::ReadError, inputPath);
    Files::close(file);
    return got;
}

// Whether the input begins with the signature. A file shorter than the signature does not.
bool beginsWith(const char* signature, std::int64_t readCount) {
    char head[26] = {};
    const std::int64_t got = readHead(head, readCount);
    const auto need = static_cast<std::int64_t>(std::strlen(signature));
    return got >= need && std::memcmp(head, signature, static_cast<std::size_t>(need)) == 0;
}

// "RIFF", the chunk's length (any), "WAVE".
bool isRiffWave() {
    char head[26] = {};
    return readHead(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

bool fileExists(const char* path) { return probe(path) == Probe::Opened; }

std::int64_t fileLength(const char* path) {
    Files::Handle file = Files::openRead(path);
    if (file == Files::kNoHandle) {
        if (openFailure() == Probe::Failed) fatalError(ErrorCode::ReadError, path);
        return 0;
    }
    const std::int64_t length = Files::length(file);
    if (length < 0) fatalError(ErrorCode::ReadError, path);
    Files::close(file);
    return length;
}

bool resolveInput() {
    AsciiCase::upperInPlace(inputPath);
    char candidate[Files::kMaxPath];
    for (int i = -1; i < static_cast<int>(std::size(kCandidateExtensions)); ++i) {
        std::strcpy(candidate, inputPath);
        if (i >= 0 && (namesDirectory(inputPath) || !append(candidate, kCandidateExtensions[i]))) continue;
        const Probe found = probe(candidate);
        if (found == Probe::Failed) fatalError(ErrorCode::ReadError, candidate);
        if (found == Probe::Opened) {
            std::strcpy(inputPath, candidate);
            inputLength = measure(inputPath);
            return true;
        }
    }
    return false;
}

SampleKind classifyInput() {
    if (beginsWith("Creative Voice File", 26)) return SampleKind::Voc;
    if (beginsWith("SOUND", 6)) return SampleKind::SoundHeader;
    if (isRiffWave()) return SampleKind::Wav;
    // Every other file, whatever its name or content, has the 32-byte header.
    return SampleKind::Header32;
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
        Console::print("Overwrite %s? (Y or [N]) ", outputPath);
        const int key = Keyboard::readKeyEcho();
        Console::print("\n");
        if (key != 'Y' && key != 'y') Process::exit(kDeclined);
    }
}
