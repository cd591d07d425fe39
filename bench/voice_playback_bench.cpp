// What playing costs: the processor time of a 10-second file played through the voice
// driver (its thread and a playback loop polling the status word, as the program's loop
// does), and the wall time of a 2-second file on the silent sink, which must keep real
// time like a sound device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/audio_out.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/pc_machine.h"
#include "playback/sound_blaster_probe.h"
#include "playback/voice_driver.h"
#include "tests/support/voc_builder.h"

namespace {

constexpr std::uint8_t k22222Hz = 211;  // time constant: 1,000,000 / 45

// A voice file of one sound block of the given length at 22222 Hz.
std::string writeVoiceFile(double seconds) {
    const auto count = static_cast<std::uint32_t>(seconds * 22222);
    std::string samples;
    for (std::uint32_t i = 0; i < count; ++i) samples += static_cast<char>(128 + 40 * ((i / 50) % 2 == 0 ? 1 : -1));
    const std::string bytes = Voc::header() + Voc::sound(samples, 0, k22222Hz) + Voc::terminator;
    const std::string path = (std::filesystem::temp_directory_path() / "klaron-bench.voc").string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Played {
    double wallSeconds;
    double cpuSeconds;
};

// How the foreground waits for the end of output: as the playback loop does, sleeping
// until the next tick or a change of the status word, or only looking now and then.
enum class Poll { PlaybackLoop, Seldom };

Played play(const std::string& path, Poll poll) {
    PcMachine::powerOn();  // as at the program's start: the driver finds the card on the bus
    sbPort = 0x220;
    sbIrq.store(5);
    if (VoiceDriver::open(16) != 0) std::fprintf(stderr, "the driver did not open\n");
    VoiceDriver::speaker(1);
    const Files::Handle file = Files::openRead(path.c_str());
    const double cpuBefore = processSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    if (VoiceDriver::play(file) == 0) {
        while (voiceStatus.load() != 0) {
            if (poll == Poll::PlaybackLoop) {
                Clock::waitUntil(Clock::ticks() + 1);  // as the full-screen loop: every tick, or the status
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    const Played played{std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count(),
                        processSeconds() - cpuBefore};
    VoiceDriver::stop();
    Files::close(file);
    VoiceDriver::close();
    return played;
}

void TenSecondFileCpu(benchmark::State& state) {
    const std::string path = writeVoiceFile(10.0);
    AudioOut::chooseSilent();
    for (auto _ : state) {
        const Played played = play(path, static_cast<Poll>(state.range(0)));
        state.SetIterationTime(played.wallSeconds);
        state.counters["cpu_percent_of_one_core"] = 100.0 * played.cpuSeconds / played.wallSeconds;
        state.counters["cpu_ms"] = 1000.0 * played.cpuSeconds;
    }
    std::filesystem::remove(path);
}
// Argument 0: with a playback loop's polling; 1: the driver's own cost.
BENCHMARK(TenSecondFileCpu)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void TwoSecondFileOnSilentSink(benchmark::State& state) {
    const std::string path = writeVoiceFile(2.0);
    AudioOut::chooseSilent();
    for (auto _ : state) {
        const Played played = play(path, Poll::PlaybackLoop);
        state.SetIterationTime(played.wallSeconds);
        state.counters["wall_seconds"] = played.wallSeconds;
        state.counters["off_real_time_ms"] = 1000.0 * (played.wallSeconds - 2.0);
    }
    std::filesystem::remove(path);
}
BENCHMARK(TwoSecondFileOnSilentSink)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
