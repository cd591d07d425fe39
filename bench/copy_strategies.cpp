// Ways to move a sample file's bytes from the input to a new output with the hiss gate
// on every 32 KB chunk, against the plain copies dd and cp make: wall time of each over
// the same file, page cache warm, in rounds whose order turns by one each round, medians.
// Which way is cheapest decides how the walkers move their bytes.
//
//   build/bench/copy_strategies FILE [rounds]
//
// The output goes beside FILE (put FILE on a tmpfs to leave the disk out) and is removed
// after each run, outside the time taken.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "samples/hiss_gate.h"

namespace {

constexpr std::int64_t kChunk = 32768;
constexpr std::int64_t kMiB = 1 << 20;

alignas(4096) std::uint8_t buffer[8 * kMiB];

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void readAll(int fd, std::uint8_t* to, std::int64_t count) {
    while (count > 0) {
        const ssize_t n = read(fd, to, static_cast<std::size_t>(count));
        if (n <= 0) fail("read");
        to += n;
        count -= n;
    }
}

void writeAll(int fd, const std::uint8_t* from, std::int64_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, from, static_cast<std::size_t>(count));
        if (n <= 0) fail("write");
        from += n;
        count -= n;
    }
}

void gate(std::uint8_t* bytes, std::int64_t count) {
    for (std::int64_t at = 0; at < count; at += kChunk) {
        HissGate::process(bytes + at, static_cast<std::int32_t>(std::min(kChunk, count - at)));
    }
}

// read() and write() of `piece` bytes at a time, gated or not: dd's way, and the walkers'
// now at a piece of 32 KB.
void readWrite(int in, int out, std::int64_t length, std::int64_t piece, bool gated, bool reserve) {
    if (reserve && fallocate(out, 0, 0, length) != 0) fail("fallocate");
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(piece, length - done);
        readAll(in, buffer, n);
        if (gated) gate(buffer, n);
        writeAll(out, buffer, n);
        done += n;
    }
}

// The input mapped a window at a time with sequential advice, each chunk copied out of
// the map into the buffer and gated there, written a piece at a time.
void mappedInput(int in, int out, std::int64_t length, std::int64_t window) {
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(window, length - done);
        void* map = mmap(nullptr, static_cast<std::size_t>(n), PROT_READ, MAP_SHARED | MAP_POPULATE, in, done);
        if (map == MAP_FAILED) fail("mmap");
        madvise(map, static_cast<std::size_t>(n), MADV_SEQUENTIAL);
        std::memcpy(buffer, map, static_cast<std::size_t>(n));
        gate(buffer, n);
        writeAll(out, buffer, n);
        munmap(map, static_cast<std::size_t>(n));
        done += n;
    }
}

// The output mapped a window at a time (its size set first): the input read straight
// into the output's pages and gated there, so the bytes are copied once.
void mappedOutput(int in, int out, std::int64_t length, std::int64_t window, bool reserve) {
    if (reserve ? fallocate(out, 0, 0, length) != 0 : ftruncate(out, length) != 0) fail("size");
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(window, length - done);
        void* map = mmap(nullptr, static_cast<std::size_t>(n), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         out, done);
        if (map == MAP_FAILED) fail("mmap");
        readAll(in, static_cast<std::uint8_t*>(map), n);
        gate(static_cast<std::uint8_t*>(map), n);
        munmap(map, static_cast<std::size_t>(n));
        done += n;
    }
}

// As the walkers read after a header of `offset` bytes: each piece read `offset` bytes
// into the buffer, where it lies in the output, and written from the buffer's start, so
// that the writes stay whole pages of the file.
void readWriteShifted(int in, int out, std::int64_t length, std::int64_t piece, std::int64_t offset) {
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(piece, length - done);
        readAll(in, buffer + offset, n);
        gate(buffer + offset, n);
        writeAll(out, buffer, n);
        done += n;
    }
}

// The input mapped a window at a time with sequential advice, each 32 KB chunk copied
// out of the map into a piece of the buffer while it is in the cache and gated there:
// the kernel's read copy replaced by one in the program.
void mappedInputChunked(int in, int out, std::int64_t length, std::int64_t window, std::int64_t piece) {
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(window, length - done);
        void* map = mmap(nullptr, static_cast<std::size_t>(n), PROT_READ, MAP_SHARED | MAP_POPULATE, in, done);
        if (map == MAP_FAILED) fail("mmap");
        madvise(map, static_cast<std::size_t>(n), MADV_SEQUENTIAL);
        for (std::int64_t at = 0; at < n; at += piece) {
            const std::int64_t p = std::min(piece, n - at);
            for (std::int64_t c = 0; c < p; c += kChunk) {
                const std::int64_t k = std::min(kChunk, p - c);
                std::memcpy(buffer + c, static_cast<std::uint8_t*>(map) + at + c, static_cast<std::size_t>(k));
                HissGate::process(buffer + c, static_cast<std::int32_t>(k));
            }
            writeAll(out, buffer, p);
        }
        munmap(map, static_cast<std::size_t>(n));
        done += n;
    }
}

// A writer thread: the main thread reads and gates a piece into one of `slots` buffers
// while the writer writes the ones before it, so on two cores the kernel's write copy
// runs beside the read copy and the gate.
void writeBehind(int in, int out, std::int64_t length, std::int64_t piece, int slots) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(slots), 0);  // 0: free, -1: end
    std::thread writer([&] {
        for (int slot = 0;; slot = (slot + 1) % slots) {
            std::int64_t n;
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return sizes[static_cast<std::size_t>(slot)] != 0; });
                n = sizes[static_cast<std::size_t>(slot)];
            }
            if (n < 0) return;
            writeAll(out, buffer + slot * piece, n);
            {
                std::lock_guard held(lock);
                sizes[static_cast<std::size_t>(slot)] = 0;
            }
            changed.notify_all();
        }
    });
    int slot = 0;
    for (std::int64_t done = 0; done < length; slot = (slot + 1) % slots) {
        {
            std::unique_lock held(lock);
            changed.wait(held, [&] { return sizes[static_cast<std::size_t>(slot)] == 0; });
        }
        const std::int64_t n = std::min(piece, length - done);
        readAll(in, buffer + slot * piece, n);
        gate(buffer + slot * piece, n);
        {
            std::lock_guard held(lock);
            sizes[static_cast<std::size_t>(slot)] = n;
        }
        changed.notify_all();
        done += n;
    }
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return sizes[static_cast<std::size_t>(slot)] == 0; });
        sizes[static_cast<std::size_t>(slot)] = -1;
    }
    changed.notify_all();
    writer.join();
}

// The kernel copies it all, without the gate: the floor of any copy through the page cache.
void kernelCopy(int in, int out, std::int64_t length) {
    for (std::int64_t done = 0; done < length;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(length - done), 0);
        if (n <= 0) fail("copy_file_range");
        done += n;
    }
}

struct Strategy {
    const char* name;
    void (*run)(int in, int out, std::int64_t length);
};

const Strategy kStrategies[] = {
    {"read+write 32K, no gate (dd bs=32k)", [](int i, int o, std::int64_t l) { readWrite(i, o, l, kChunk, false, false); }},
    {"read+write 1M, no gate (dd bs=1M)", [](int i, int o, std::int64_t l) { readWrite(i, o, l, kMiB, false, false); }},
    {"copy_file_range, no gate", kernelCopy},
    {"read+write 32K, gate (now)", [](int i, int o, std::int64_t l) { readWrite(i, o, l, kChunk, true, false); }},
    {"read+write 128K, gate", [](int i, int o, std::int64_t l) { readWrite(i, o, l, 4 * kChunk, true, false); }},
    {"read+write 256K, gate", [](int i, int o, std::int64_t l) { readWrite(i, o, l, 8 * kChunk, true, false); }},
    {"read+write 256K, gate, read 32 B in", [](int i, int o, std::int64_t l) { readWriteShifted(i, o, l, 8 * kChunk, 32); }},
    {"read+write 256K, gate, read 44 B in", [](int i, int o, std::int64_t l) { readWriteShifted(i, o, l, 8 * kChunk, 44); }},
    {"read+write 1M, gate", [](int i, int o, std::int64_t l) { readWrite(i, o, l, kMiB, true, false); }},
    {"read+write 1M, gate, fallocate", [](int i, int o, std::int64_t l) { readWrite(i, o, l, kMiB, true, true); }},
    {"writer thread 256K x2, gate", [](int i, int o, std::int64_t l) { writeBehind(i, o, l, 8 * kChunk, 2); }},
    {"writer thread 256K x3, gate", [](int i, int o, std::int64_t l) { writeBehind(i, o, l, 8 * kChunk, 3); }},
    {"writer thread 1M x3, gate", [](int i, int o, std::int64_t l) { writeBehind(i, o, l, kMiB, 3); }},
    {"mapped input 4M, 256K pieces, gate", [](int i, int o, std::int64_t l) { mappedInputChunked(i, o, l, 4 * kMiB, 8 * kChunk); }},
    {"mapped input 1M, 256K pieces, gate", [](int i, int o, std::int64_t l) { mappedInputChunked(i, o, l, kMiB, 8 * kChunk); }},
    {"mapped input 1M, gate", [](int i, int o, std::int64_t l) { mappedInput(i, o, l, kMiB); }},
    {"mapped input 4M, gate", [](int i, int o, std::int64_t l) { mappedInput(i, o, l, 4 * kMiB); }},
    {"mapped output 1M, gate", [](int i, int o, std::int64_t l) { mappedOutput(i, o, l, kMiB, false); }},
    {"mapped output 4M, gate", [](int i, int o, std::int64_t l) { mappedOutput(i, o, l, 4 * kMiB, false); }},
    {"mapped output 4M, gate, fallocate", [](int i, int o, std::int64_t l) { mappedOutput(i, o, l, 4 * kMiB, true); }},
};
constexpr int kCount = sizeof kStrategies / sizeof kStrategies[0];

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Taken {
    double wall, processor;
};

// Wall time and processor time (the process's own, in the kernel too: on a machine that
// others share, the figure their load disturbs least).
Taken runOnce(const Strategy& strategy, const char* input, const std::string& output) {
    unlink(output.c_str());
    const double processorStart = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int in = open(input, O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(input);
    // Readable too, as a shared writable map of it must be.
    const int out = open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail(output.c_str());
    struct stat info;
    if (fstat(in, &info) != 0) fail("fstat");
    strategy.run(in, out, info.st_size);
    if (close(out) != 0 || close(in) != 0) fail("close");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = processorSeconds() - processorStart;
    unlink(output.c_str());
    return {seconds, processor};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    // The gate as a run without options has it; zeroed settings would gate nothing.
    settings = factorySettings;
    const std::string output = std::string(argv[1]) + ".copy";
    std::vector<std::vector<double>> walls(kCount), wallRatios(kCount), processors(kCount), processorRatios(kCount);
    for (int round = 0; round < rounds; ++round) {
        Taken taken[kCount];
        for (int k = 0; k < kCount; ++k) {
            const int s = (round + k) % kCount;
            taken[s] = runOnce(kStrategies[s], argv[1], output);
        }
        for (int s = 0; s < kCount; ++s) {
            walls[s].push_back(taken[s].wall);
            wallRatios[s].push_back(taken[s].wall / taken[0].wall);
            processors[s].push_back(taken[s].processor);
            processorRatios[s].push_back(taken[s].processor / taken[0].processor);
        }
    }
    std::printf("%-38s %9s %9s %9s %9s\n", "strategy (medians)", "wall s", "/dd 32k", "cpu s", "/dd 32k");
    for (int s = 0; s < kCount; ++s) {
        std::printf("%-38s %9.4f %9.3f %9.4f %9.3f\n", kStrategies[s].name, median(walls[s]), median(wallRatios[s]),
                    median(processors[s]), median(processorRatios[s]));
    }
}
