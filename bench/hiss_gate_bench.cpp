// The hiss gate on one full 32768-byte chunk, against the straightforward sample-by-sample
// loop, for three kinds of data and three block lengths. Prints bytes per second for
// each, then the ratio of the gate to the loop for every pairing measured in this run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "samples/headered_walker.h"
#include "samples/hiss_gate.h"
#include "samples/output_file.h"
#include "screen/display.h"
#include "tests/support/reference_gate.h"

namespace {

constexpr int kLow = 118;
constexpr int kHigh = 138;
constexpr int kKept = 0;  // the factory setting, NR 100

// Every benchmark gates its chunk again and again in place. Scaling moves samples toward
// 128, so hiss blocks stay hiss and the rest stays as it was: each pass does the same work.
std::vector<std::uint8_t> makeChunk(const std::string& kind, std::int32_t blockLength) {
    std::mt19937 random(7);
    auto uniform = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
    std::vector<std::uint8_t> chunk(kChunkSize);
    if (kind == "hiss") {
        for (auto& s : chunk) s = static_cast<std::uint8_t>(uniform(kLow, kHigh));
    } else if (kind == "nohiss") {
        for (auto& s : chunk) s = static_cast<std::uint8_t>(uniform(0, 255));
    } else if (kind == "spoiled") {
        // Hiss, but the last sample of every block is loud: every sample must be tested
        // and no block is hiss.
        for (auto& s : chunk) s = static_cast<std::uint8_t>(uniform(kLow, kHigh));
        for (std::size_t i = static_cast<std::size_t>(blockLength) - 1; i < chunk.size(); i += blockLength) chunk[i] = 250;
        chunk.back() = 250;
    } else {
        // Speech-like: stretches of hiss, now and then a short burst of signal.
        std::size_t i = 0;
        while (i < chunk.size()) {
            for (int n = uniform(500, 5000); n > 0 && i < chunk.size(); --n, ++i)
                chunk[i] = static_cast<std::uint8_t>(uniform(kLow, kHigh));
            for (int n = uniform(20, 400); n > 0 && i < chunk.size(); --n, ++i)
                chunk[i] = static_cast<std::uint8_t>(uniform(0, 255));
        }
    }
    return chunk;
}

void gateChunk(benchmark::State& state, const std::string& kind, std::int32_t blockLength) {
    displayClass = DisplayClass::Plain;
    settings.min = kLow;
    settings.max = kHigh;
    settings.nr = kKept;
    settings.size = blockLength - 1;
    std::vector<std::uint8_t> chunk = makeChunk(kind, blockLength);
    for (auto _ : state) {
        HissGate::process(chunk.data(), kChunkSize);
        benchmark::DoNotOptimize(chunk.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChunkSize);
}

void loopChunk(benchmark::State& state, const std::string& kind, std::int32_t blockLength) {
    const ReferenceGate::Params params{kLow, kHigh, kKept, blockLength - 1};
    std::vector<std::uint8_t> chunk = makeChunk(kind, blockLength);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReferenceGate::process(chunk.data(), kChunkSize, params));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChunkSize);
}

// Prints the usual table, remembers every figure, and ends with the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) figures[run.benchmark_name()] = found->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %14s %14s %8s\n", "chunk of 32768", "gate GB/s", "loop GB/s", "ratio");
        for (const auto& [name, gate] : figures) {
            if (name.rfind("gate/", 0) != 0) continue;
            const std::string rest = name.substr(5);
            auto loop = figures.find("loop/" + rest);
            if (loop == figures.end()) continue;
            std::printf("%-20s %14.2f %14.2f %8.2f\n", rest.c_str(), gate / 1e9, loop->second / 1e9,
                        gate / loop->second);
        }
    }

private:
    std::map<std::string, double> figures;
};

}  // namespace

int main(int argc, char** argv) {
    for (const char* kind : {"hiss", "nohiss", "spoiled", "mixed"}) {
        for (std::int32_t blockLength : {2, 201, 32001}) {
            const std::string suffix = std::string(kind) + "/B" + std::to_string(blockLength);
            benchmark::RegisterBenchmark(("gate/" + suffix).c_str(), gateChunk, std::string(kind), blockLength);
            benchmark::RegisterBenchmark(("loop/" + suffix).c_str(), loopChunk, std::string(kind), blockLength);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
