// The gate's loop and its vector code, written once over the vector width with the
// compiler's vector types. Only the files that build one width include this, each with
// the instruction set for it; everything here but HissGateKernel::gate has internal
// linkage, so no code built for a wide width can stand in for a narrower one at link
// time. Narrower vectors serve the blocks too short for the widest.
//
// The band test runs over whole vectors as one unsigned compare, (s - low) <= span.
// Consecutive hiss blocks are scaled as one run, a vector at a time, with a multiply
// that gives the exact truncated quotient: with m = ceil(K * 65536 / 100) for K below
// 100, mulhi(|d|, m) is floor(|d| * K / 100) exactly (the excess of m over
// K * 65536 / 100 adds less than 128 / 65536 to a quotient whose fraction is at most
// 0.99). The odd bytes are multiplied in place (as |d| * 256) and keep the high byte of
// their product. The few samples past the last whole vector of a run go through a
// 256-entry table.
#pragma once

#include "samples/hiss_gate.h"
#include "samples/hiss_gate_kernel.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using HissGateKernel::Job;

bool inBand(std::uint8_t s, const Job& job) { return static_cast<std::uint8_t>(s - job.low) <= job.span; }

// The scaled value of every sample for the kept percentage tableK (-1: not built yet).
std::uint8_t scaledTable[256];
int tableK = -1;

void buildTable(int k) {
    if (tableK == k) return;
    for (int s = 0; s < 256; ++s) scaledTable[s] = static_cast<std::uint8_t>(128 + ((s - 128) * k) / 100);
    tableK = k;
}

#if defined(__SSE2__)

template <int bytes>
struct Lanes {
    typedef std::uint8_t Unsigned __attribute__((vector_size(bytes)));
    typedef std::int8_t Signed __attribute__((vector_size(bytes)));
    typedef std::uint16_t Words __attribute__((vector_size(bytes)));
    typedef long long Register __attribute__((vector_size(bytes)));  // the intrinsics' type
};

template <int bytes>
typename Lanes<bytes>::Unsigned loadLanes(const std::uint8_t* at) {
    typename Lanes<bytes>::Unsigned v;
    __builtin_memcpy(&v, at, bytes);
    return v;
}

template <int bytes>
void storeLanes(std::uint8_t* at, typename Lanes<bytes>::Unsigned v) {
    __builtin_memcpy(at, &v, bytes);
}

template <int bytes>
typename Lanes<bytes>::Unsigned maxLanes(typename Lanes<bytes>::Unsigned a, typename Lanes<bytes>::Unsigned b) {
    return a > b ? a : b;
}

// Whether any lane of v is beyond the limit. The compilers have no portable reduction,
// so each width uses its own test.
template <int bytes>
bool anyBeyond(typename Lanes<bytes>::Unsigned v, typename Lanes<bytes>::Unsigned limit) {
    using Register = typename Lanes<bytes>::Register;
    if constexpr (bytes == 16) {
        const __m128i beyond = _mm_subs_epu8(Register(v), Register(limit));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(beyond, _mm_setzero_si128())) != 0xFFFF;
    } else if constexpr (bytes == 32) {
        const __m256i beyond = _mm256_subs_epu8(Register(v), Register(limit));
        return !_mm256_testz_si256(beyond, beyond);
    } else {
        return _mm512_cmpgt_epu8_mask(Register(v), Register(limit)) != 0;
    }
}

// The high half of each unsigned 16-bit product; not every compiler finds the
// instruction for the vector-type spelling of it.
template <int bytes>
typename Lanes<bytes>::Words mulhiWords(typename Lanes<bytes>::Words a, typename Lanes<bytes>::Words b) {
    using Register = typename Lanes<bytes>::Register;
    using Words = typename Lanes<bytes>::Words;
    if constexpr (bytes == 16)
        return Words(_mm_mulhi_epu16(Register(a), Register(b)));
    else if constexpr (bytes == 32)
        return Words(_mm256_mulhi_epu16(Register(a), Register(b)));
    else
        return Words(_mm512_mulhi_epu16(Register(a), Register(b)));
}

// Whether a block of at least `bytes` samples lies inside the band.
template <int bytes>
bool isHissVectors(const std::uint8_t* block, std::int32_t count, const Job& job) {
    using Unsigned = typename Lanes<bytes>::Unsigned;
    const Unsigned lows = job.low + Unsigned{};
    const Unsigned spans = job.span + Unsigned{};
    auto offsetAt = [&](std::int32_t i) { return loadLanes<bytes>(block + i) - lows; };
    std::int32_t i = 0;
    // 64 samples at a time, whatever the width, each 64 tested on its own so that no
    // test waits for the one before.
    for (; i + 64 <= count; i += 64) {
        Unsigned highest = offsetAt(i);
        for (int j = bytes; j < 64; j += bytes) highest = maxLanes<bytes>(highest, offsetAt(i + j));
        if (anyBeyond<bytes>(highest, spans)) return false;
    }
    if (i == count) return true;
    // What is left (under 64): the last vector, overlapping samples already tested
    // (testing is harmless to repeat, and it saves a byte-by-byte tail), and any whole
    // vectors before it.
    Unsigned highest = offsetAt(count - bytes);
    if constexpr (bytes < 64)
        for (; i + bytes < count; i += bytes) highest = maxLanes<bytes>(highest, offsetAt(i));
    return !anyBeyond<bytes>(highest, spans);
}

// Scales the whole vectors at the start of the run; returns how many samples it scaled.
template <int bytes>
std::int32_t scaleVectors(std::uint8_t* run, std::int32_t count, std::uint16_t multiplier) {
    using Unsigned = typename Lanes<bytes>::Unsigned;
    using Signed = typename Lanes<bytes>::Signed;
    using Words = typename Lanes<bytes>::Words;
    const Words m = multiplier + Words{};
    std::int32_t i = 0;
    for (; i + bytes <= count; i += bytes) {
        const Signed d = Signed(loadLanes<bytes>(run + i) ^ 0x80);  // s - 128
        const Unsigned magnitude = Unsigned(d < 0 ? -d : d);          // 0..128
        const Words even = mulhiWords<bytes>(Words(magnitude) & 0x00FF, m);
        const Words odd = mulhiWords<bytes>(Words(magnitude) & 0xFF00, m) & 0xFF00;
        const Signed q = Signed(even | odd);
        storeLanes<bytes>(run + i, Unsigned(d < 0 ? -q : q) ^ 0x80);
    }
    return i;
}

#endif

// Whether the whole block lies inside the band.
template <int widest>
bool isHissBlock(const std::uint8_t* block, std::int32_t count, const Job& job) {
    // Most blocks that are not hiss fail at their first sample.
    if (!inBand(block[0], job)) return false;
#if defined(__SSE2__)
    if (count >= 16) {
        if constexpr (widest >= 64)
            if (count >= 64) return isHissVectors<64>(block, count, job);
        if constexpr (widest >= 32)
            if (count >= 32) return isHissVectors<32>(block, count, job);
        return isHissVectors<16>(block, count, job);
    }
#endif
    // Short blocks sample by sample: at a block length of 2 the vectors would cost more.
    for (std::int32_t i = 1; i < count; ++i)
        if (!inBand(block[i], job)) return false;
    return true;
}

template <int widest>
void scaleRun(std::uint8_t* run, std::int32_t count, int k) {
    if (k == 100) return;  // 128 + (s - 128) * 100 / 100 is s itself
    std::int32_t i = 0;
#if defined(__SSE2__)
    if (k >= 0 && k < 100) {
        const auto multiplier = static_cast<std::uint16_t>((k * 65536 + 99) / 100);
        if constexpr (widest >= 64) i = scaleVectors<64>(run, count, multiplier);
        if constexpr (widest >= 32) i += scaleVectors<32>(run + i, count - i, multiplier);
        if constexpr (widest >= 16) i += scaleVectors<16>(run + i, count - i, multiplier);
    }
#endif
    if (i < count) {
        buildTable(k);
        for (; i < count; ++i) run[i] = scaledTable[run[i]];
    }
}

}  // namespace

template <int widest>
void HissGateKernel::gate(std::uint8_t* samples, std::int32_t length, const Job& job) {
    // Consecutive hiss blocks are scaled together once the run ends.
    std::int32_t runStart = 0;
    std::int32_t runLength = 0;
    for (std::int32_t start = 0; start < length; start += job.blockLength) {
        const std::int32_t count = job.blockLength < length - start ? job.blockLength : length - start;
        if (isHissBlock<widest>(samples + start, count, job)) {
            if (runLength == 0) runStart = start;
            runLength += count;
            changeCount += count;
        } else if (runLength > 0) {
            scaleRun<widest>(samples + runStart, runLength, job.kept);
            runLength = 0;
        }
        if (job.show) HissGate::showChanges();
    }
    if (runLength > 0) scaleRun<widest>(samples + runStart, runLength, job.kept);
}
