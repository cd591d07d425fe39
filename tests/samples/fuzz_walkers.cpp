// libFuzzer target: arbitrary bytes as the input file, found, classified, named and walked
// as the program does it (all three walkers). Besides what the sanitizers catch, it checks:
//   - the input is never changed;
//   - a failed run has its output either absent or marked as written by this run, so
//     the error exit deletes it;
//   - a completed run keeps the header (of a WAV file, every byte but its samples), keeps
//     its kind, and is a fixed point: with NR 100 the gate turns hiss into silence, which
//     is hiss again, so walking the output once more gives the same bytes, and without
//     an error.
//
// The files of every run are held in memory by the file service's memory back end. The
// program's error exit ends the process; here its hook unwinds back to this harness with
// the code before the exit begins.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_exit.h"
#include "base/job.h"
#include "base/settings.h"
#include "control/program.h"
#include "platform/files.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/sample_files.h"
#include "samples/voc_walker.h"
#include "samples/wav_walker.h"
#include "screen/display.h"
#include "tests/support/files_faults.h"
#include "tests/support/files_memory.h"
#include "tests/support/reset.h"

namespace {

struct RunEnded {
    ErrorCode code;
};

// The files of every run are held in memory: what a name holds, "" for no file.
std::string contents(const std::string& name) { return FilesMemory::contents(name).value_or(""); }

bool exists(const std::string& name) { return FilesMemory::contents(name).has_value(); }

// The WAV check's seam over bytes held in a string.
std::int64_t readString(void* source, std::int64_t offset, void* bytes, std::int64_t count) {
    const auto& text = *static_cast<const std::string*>(source);
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t got = offset >= size ? 0 : std::min(count, size - offset);
    if (got > 0) std::memcpy(bytes, text.data() + offset, static_cast<std::size_t>(got));
    return got;
}

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// One job from the input name on, as runJob does it; the code it ended with, 0 if none.
int job(const std::string& input, const std::string& output, SampleKind& kind) {
    std::strcpy(inputPath, input.c_str());
    std::strcpy(outputPath, output.c_str());
    outputWritten = false;
    changeCount = 0;
    try {
        check(resolveInput(), "the input was not found");
        kind = inputKind = classifyInput();
        nameOutput();
        if (inputKind == SampleKind::Voc) {
            probeVocRate(inputPath);
            VocWalker::run();
        } else if (inputKind == SampleKind::Wav) {
            probeWavRate(inputPath);
            WavWalker::run();
        } else {
            HeaderedWalker::run();
        }
        return 0;
    } catch (const RunEnded& ended) {
        // What the error exit would find: an output it will delete, or none at all.
        check(outputWritten || !exists(output), "an output is left that the error exit would keep");
        Files::closeAll();
        if (outputWritten) Files::removeCreated(outputPath);
        return static_cast<int>(ended.code);
    }
}

// The hook of the error exit: back to job() with the code.
[[noreturn]] void endRun(ErrorCode code, const char*) { throw RunEnded{code}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The progress figures are of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    setFatalErrorHook(endRun);
    Reset::all();
    settings.nr = 0;  // NR 100, as the command line leaves it
    settings.over = 1;
    settings.process = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as the program sees it after upper-casing; outputs are created in lower case.
    const std::string in = "IN.DAT";
    const std::string out = "out.dat";
    const std::string again = "again.dat";
    const std::string original(reinterpret_cast<const char*>(data), size);
    FilesMemory::store(in, original);
    FilesMemory::reserve(out);
    FilesMemory::reserve(again);

    SampleKind kind = SampleKind::Raw;
    const int status = job(in, out, kind);
    // Another sound format is refused before it is given a kind.
    check(kind != SampleKind::Raw || status == 15, "an input taken as raw");
    check(contents(in) == original, "the input was changed");
    if (status != 0) {
        check((status >= 2 && status <= 6) || status == 14 || status == 15, "an error code no file can cause");
        check(!exists(out), "an output left behind after an error");
    } else {
        const std::string written = contents(out);
        if (kind == SampleKind::Voc) {
            check(written.compare(0, 26, original, 0, 26) == 0, "the VOC header changed");
            check(!written.empty() && written.back() == '\0', "no terminator");
        } else {
            const auto header = static_cast<std::size_t>(headerSize(kind));
            check(written.size() == original.size(), "the length changed");
            check(written.compare(0, header, original, 0, header) == 0, "the header changed");
        }
        if (kind == SampleKind::Wav) {
            std::string source = original;
            WavLayout layout;
            check(WavWalker::check(readString, &source, static_cast<std::int64_t>(size), layout) == WavCheck::Accepted,
                  "a WAV file walked that its check refuses");
            const auto start = static_cast<std::size_t>(layout.dataStart);
            const auto end = start + static_cast<std::size_t>(layout.dataLength);
            check(written.compare(0, start, original, 0, start) == 0 &&
                      written.compare(end, std::string::npos, original, end, std::string::npos) == 0,
                  "a byte of a WAV file outside its samples changed");
        }
        SampleKind kindAgain = SampleKind::Raw;
        check(job(out, again, kindAgain) == 0, "the output of a run cannot be walked again");
        check(kindAgain == kind, "the output is of another kind");
        check(contents(again) == written, "walking the output again changes it");
    }
    FilesFaults::forgetCreated();
    return 0;
}
