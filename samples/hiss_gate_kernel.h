// The gate's loop over the blocks of one buffer, built once for each vector width the
// processor may have, each with the instruction set it needs; HissGate::process picks
// one at run time.
#pragma once

#include <cstdint>

namespace HissGateKernel {

// One buffer's work: the band as one unsigned compare, s is inside when
// (s - low) mod 256 <= span; the kept percentage K; the block length.
struct Job {
    std::uint8_t low;
    std::uint8_t span;
    int kept;
    std::int32_t blockLength;
    bool show;  // redraw the changes after every block
};

// Gates the buffer with vectors of at most `widest` bytes: 64, 32 or 16 on x86 (SSE2,
// AVX2, AVX-512), or 1 for one sample at a time.
template <int widest>
void gate(std::uint8_t* samples, std::int32_t length, const Job& job);

#if defined(__x86_64__) || defined(__i386__)
// Each is compiled in its own file: no other file may build them with its own flags.
extern template void gate<16>(std::uint8_t*, std::int32_t, const Job&);
extern template void gate<32>(std::uint8_t*, std::int32_t, const Job&);
extern template void gate<64>(std::uint8_t*, std::int32_t, const Job&);
#else
extern template void gate<1>(std::uint8_t*, std::int32_t, const Job&);
#endif

}  // namespace HissGateKernel
