// The hiss gate. Each call cuts its buffer into blocks of Settings::size + 1 samples
// from offset 0; a block whose samples all lie inside the band min..max (inclusive) is
// scaled toward 128 by the kept percentage K: s' = 128 + ((s - 128) * K) / 100, the
// quotient truncated toward zero.
//
// Speed: the band test runs over whole vectors as one unsigned compare,
// (s - lo) <= (hi - lo), and consecutive hiss blocks are scaled as one run, a vector at a
// time, with a multiply that gives the exact truncated quotient; the few samples past the
// last whole vector of a run go through a 256-entry table. Vectors are 16 bytes (SSE2,
// every x86-64), or 32 or 64 where the processor has AVX2 or AVX-512, chosen at run time.
// Every path gives the formula's value for every sample and every K from 0 to 100.
#include "samples/hiss_gate.h"

#include <charconv>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "control/settings.h"
#include "samples/sample_files.h"
#include "screen/display.h"
#include "screen/status_screen.h"

std::int64_t changeCount = 0;

namespace {

// The widest vectors the gate may use, in bytes; tests lower it.
int vectorLimit = 64;

// The hiss band of the current call as one unsigned compare: s is inside when
// (s - low) mod 256 <= span; empty when no sample can be inside.
struct Band {
    std::uint8_t low;
    std::uint8_t span;
    bool empty;
};

// The scaled value of every sample for the kept percentage tableK (-1: not built yet).
std::uint8_t scaledTable[256];
int tableK = -1;

Band bandOf(unsigned lo, unsigned hi) {
    if (hi > 255) hi = 255;
    if (lo > hi) return {0, 0, true};
    return {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi - lo), false};
}

bool inBand(std::uint8_t s, Band band) {
    return static_cast<std::uint8_t>(s - band.low) <= band.span;
}

int scaledSample(int s, int k) { return 128 + ((s - 128) * k) / 100; }

void buildTable(int k) {
    if (tableK == k) return;
    for (int s = 0; s < 256; ++s) scaledTable[s] = static_cast<std::uint8_t>(scaledSample(s, k));
    tableK = k;
}

#if defined(__SSE2__)

// True when no lane of the running maximum of (s - low) mod 256 lies beyond the span.
bool withinSpan(__m128i highest, __m128i span) {
    __m128i beyond = _mm_subs_epu8(highest, span);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(beyond, _mm_setzero_si128())) == 0xFFFF;
}

// The band test in 16-byte vectors, for blocks of at least 16 samples.
bool isHiss(const std::uint8_t* block, std::int32_t count, Band band) {
    const __m128i low = _mm_set1_epi8(static_cast<char>(band.low));
    const __m128i span = _mm_set1_epi8(static_cast<char>(band.span));
    auto offsetAt = [&](std::int32_t i) {
        return _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), low);
    };
    __m128i highest = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        highest = _mm_max_epu8(highest, _mm_max_epu8(_mm_max_epu8(offsetAt(i), offsetAt(i + 16)),
                                                      _mm_max_epu8(offsetAt(i + 32), offsetAt(i + 48))));
        if (!withinSpan(highest, span)) return false;
    }
    for (; i + 16 <= count; i += 16) highest = _mm_max_epu8(highest, offsetAt(i));
    // The last 16 samples again, overlapping ones already tested: testing is harmless to
    // repeat, and it saves a byte-by-byte tail.
    if (i < count) highest = _mm_max_epu8(highest, offsetAt(count - 16));
    return withinSpan(highest, span);
}

// Scales 16 samples at once in bytes. With m = ceil(K * 65536 / 100) for K below 100,
// mulhi(|d|, m) is floor(|d| * K / 100) exactly: the excess of m over K * 65536 / 100 adds
// less than 128 / 65536 to a quotient whose fraction is at most 0.99. The odd bytes are
// multiplied in place (as |d| * 256) and keep the high byte of their product.
__m128i scaleVector(__m128i samples, __m128i multiplier) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i oddBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
    __m128i d = _mm_xor_si128(samples, top);                 // s - 128, signed
    __m128i negative = _mm_cmpgt_epi8(_mm_setzero_si128(), d);
    __m128i magnitude = _mm_sub_epi8(_mm_xor_si128(d, negative), negative);  // 0..128
    __m128i even = _mm_mulhi_epu16(_mm_and_si128(magnitude, evenBytes), multiplier);
    __m128i odd = _mm_and_si128(_mm_mulhi_epu16(_mm_and_si128(magnitude, oddBytes), multiplier), oddBytes);
    __m128i q = _mm_or_si128(even, odd);
    return _mm_xor_si128(_mm_sub_epi8(_mm_xor_si128(q, negative), negative), top);
}

#if defined(__x86_64__) || defined(__i386__)
#define KLARON_GATE_AVX2 1  // and AVX-512, chosen at run time

// The same in 32-byte vectors, on processors that have them (AVX2).
[[gnu::target("avx2")]] std::int32_t scaleWide(std::uint8_t* run, std::int32_t count, short multiplier) {
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i evenBytes = _mm256_set1_epi16(0x00FF);
    const __m256i oddBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i m = _mm256_set1_epi16(multiplier);
    std::int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        auto* p = reinterpret_cast<__m256i*>(run + i);
        __m256i d = _mm256_xor_si256(_mm256_loadu_si256(p), top);
        __m256i negative = _mm256_cmpgt_epi8(_mm256_setzero_si256(), d);
        __m256i magnitude = _mm256_sub_epi8(_mm256_xor_si256(d, negative), negative);
        __m256i even = _mm256_mulhi_epu16(_mm256_and_si256(magnitude, evenBytes), m);
        __m256i odd = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_and_si256(magnitude, oddBytes), m), oddBytes);
        __m256i q = _mm256_or_si256(even, odd);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_sub_epi8(_mm256_xor_si256(q, negative), negative), top));
    }
    return i;
}

// The band test in 32-byte vectors, for blocks of at least 32 samples.
[[gnu::target("avx2")]] bool isHissWide(const std::uint8_t* block, std::int32_t count, Band band) {
    const __m256i low = _mm256_set1_epi8(static_cast<char>(band.low));
    const __m256i span = _mm256_set1_epi8(static_cast<char>(band.span));
    __m256i highest = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        __m256i a = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)), low);
        __m256i b = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i + 32)), low);
        highest = _mm256_max_epu8(highest, _mm256_max_epu8(a, b));
        __m256i beyond = _mm256_subs_epu8(highest, span);
        if (!_mm256_testz_si256(beyond, beyond)) return false;
    }
    if (i + 32 <= count) {
        highest = _mm256_max_epu8(
            highest, _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)), low));
        i += 32;
    }
    if (i < count) {
        highest = _mm256_max_epu8(
            highest, _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + count - 32)), low));
    }
    __m256i beyond = _mm256_subs_epu8(highest, span);
    return _mm256_testz_si256(beyond, beyond) != 0;
}

// The same in 64-byte vectors, with a mask for the negative lanes.
[[gnu::target("avx512bw")]] std::int32_t scaleWidest(std::uint8_t* run, std::int32_t count, short multiplier) {
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i evenBytes = _mm512_set1_epi16(0x00FF);
    const __m512i oddBytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
    const __m512i m = _mm512_set1_epi16(multiplier);
    const __m512i zero = _mm512_setzero_si512();
    std::int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        __m512i d = _mm512_xor_si512(_mm512_loadu_si512(run + i), top);
        __mmask64 negative = _mm512_cmplt_epi8_mask(d, zero);
        __m512i magnitude = _mm512_abs_epi8(d);
        __m512i even = _mm512_mulhi_epu16(_mm512_and_si512(magnitude, evenBytes), m);
        __m512i odd = _mm512_and_si512(_mm512_mulhi_epu16(_mm512_and_si512(magnitude, oddBytes), m), oddBytes);
        __m512i q = _mm512_or_si512(even, odd);
        q = _mm512_mask_sub_epi8(q, negative, zero, q);
        _mm512_storeu_si512(run + i, _mm512_xor_si512(q, top));
    }
    return i;
}

// The band test in 64-byte vectors, for blocks of at least 64 samples.
[[gnu::target("avx512bw")]] bool isHissWidest(const std::uint8_t* block, std::int32_t count, Band band) {
    const __m512i low = _mm512_set1_epi8(static_cast<char>(band.low));
    const __m512i span = _mm512_set1_epi8(static_cast<char>(band.span));
    std::int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        if (_mm512_cmpgt_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(block + i), low), span) != 0) return false;
    }
    return i == count || _mm512_cmpgt_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(block + count - 64), low), span) == 0;
}

// The widest vectors this processor has, in bytes.
int probeVectorBytes() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return 64;
    if (__builtin_cpu_supports("avx2")) return 32;
    return 16;
}

int vectorBytes() {
    static const int bytes = probeVectorBytes();
    return bytes;
}
#else
int vectorBytes() { return 16; }
#endif

// Whether a block of at least 16 samples lies inside the band.
bool longIsHiss(const std::uint8_t* block, std::int32_t count, Band band, int width) {
#if defined(KLARON_GATE_AVX2)
    if (width >= 64 && count >= 64) return isHissWidest(block, count, band);
    if (width >= 32 && count >= 32) return isHissWide(block, count, band);
#endif
    return isHiss(block, count, band);
}

void scaleRun(std::uint8_t* run, std::int32_t count, int k, int width) {
    if (k == 100) return;  // 128 + (s - 128) * 100 / 100 is s itself
    std::int32_t i = 0;
    if (k >= 0 && k < 100) {
        const auto multiplier = static_cast<short>((k * 65536 + 99) / 100);
#if defined(KLARON_GATE_AVX2)
        if (width >= 64 && count >= 64) i = scaleWidest(run, count, multiplier);
        if (width >= 32 && count - i >= 32) i += scaleWide(run + i, count - i, multiplier);
#endif
        const __m128i m = _mm_set1_epi16(multiplier);
        for (; i + 16 <= count; i += 16) {
            auto* p = reinterpret_cast<__m128i*>(run + i);
            _mm_storeu_si128(p, scaleVector(_mm_loadu_si128(p), m));
        }
    }
    if (i < count) {
        buildTable(k);
        for (; i < count; ++i) run[i] = scaledTable[run[i]];
    }
}

#else

int vectorBytes() { return 1; }

bool longIsHiss(const std::uint8_t* block, std::int32_t count, Band band, int) {
    for (std::int32_t i = 0; i < count; ++i)
        if (!inBand(block[i], band)) return false;
    return true;
}

void scaleRun(std::uint8_t* run, std::int32_t count, int k, int) {
    if (k == 100) return;  // 128 + (s - 128) * 100 / 100 is s itself
    buildTable(k);
    for (std::int32_t i = 0; i < count; ++i) run[i] = scaledTable[run[i]];
}

#endif

// Whether the whole block lies inside the band. Short blocks are tested here, inline:
// at a block length of 2 a call per block would cost more than the test.
bool isHissBlock(const std::uint8_t* block, std::int32_t count, Band band, int width) {
    // Most blocks that are not hiss fail at their first sample.
    if (!inBand(block[0], band)) return false;
    if (count >= 16) return longIsHiss(block, count, band, width);
    for (std::int32_t i = 1; i < count; ++i)
        if (!inBand(block[i], band)) return false;
    return true;
}

char* appendText(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

// "Changes: %ld samples  [%d%%]", put together by hand: it is redrawn after every block,
// and a formatted print there costs more than the gate itself.
void showCount() {
    char line[80];
    char* end = line + sizeof line - 1;
    char* at = appendText(line, "Changes: ");
    at = std::to_chars(at, end, changeCount).ptr;
    at = appendText(at, " samples  [");
    at = std::to_chars(at, end, percentOf(changeCount, inputLength)).ptr;
    at = appendText(at, "%]");
    *at = '\0';
    StatusScreen::putText(line, 42, 4, 0x87);
}

}  // namespace

namespace HissGate {

void process(std::uint8_t* samples, std::int32_t length) {
    const Band band = bandOf(settings.min, settings.max);
    const int k = settings.nr;
    // Validation keeps SIZE within 1..32000; clamping here only keeps a bad record from
    // looping forever or overflowing the offsets.
    const std::int64_t wanted = std::int64_t{settings.size} + 1;
    const std::int32_t blockLength =
        wanted < 1 ? 1 : wanted > length ? length : static_cast<std::int32_t>(wanted);
    const bool show = fullScreen();
    const int width = vectorBytes() < vectorLimit ? vectorBytes() : vectorLimit;

    if (band.empty) {
        // No block can be hiss; the count is still shown after every one.
        if (show)
            for (std::int32_t start = 0; start < length; start += blockLength) showCount();
        return;
    }

    // Consecutive hiss blocks are scaled together once the run ends.
    std::int32_t runStart = 0;
    std::int32_t runLength = 0;
    for (std::int32_t start = 0; start < length; start += blockLength) {
        const std::int32_t count = blockLength < length - start ? blockLength : length - start;
        if (isHissBlock(samples + start, count, band, width)) {
            if (runLength == 0) runStart = start;
            runLength += count;
            changeCount += count;
        } else if (runLength > 0) {
            scaleRun(samples + runStart, runLength, k, width);
            runLength = 0;
        }
        if (show) showCount();
    }
    if (runLength > 0) scaleRun(samples + runStart, runLength, k, width);
}

void useVectorsUpTo(int bytes) { vectorLimit = bytes; }

}  // namespace HissGate
