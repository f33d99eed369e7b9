// Per-draw arithmetic of the five noise colours. Pure: no records, no globals
// and no host calls.
#pragma once

#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Pink: the number of held rows.
constexpr int pink_rows = 16;

// Brown: a step uniform in [-0.125, 0.125), a multiple of 2^-25. The bits
// give [0.25, 0.5) and the subtraction is exact.
constexpr float brown_step_of(uint32_t out) {
    return bits_float((out >> 9) | 0x3E800000u) - 0.375f;
}

// Brown: one step of the walk from a level within [-1, 1]. A step is at most
// 0.125, so one reflection always brings it back; the bounds stay put. The
// reflections are rare (a few samples in a hundred), so they are branches
// off the walk's chain of additions rather than arithmetic on it.
constexpr float brown_walk(float level, float step) {
    level += step;
    if (__builtin_expect(level > 1.0f, 0)) return 2.0f - level;
    if (__builtin_expect(level < -1.0f, 0)) return -2.0f - level;
    return level;
}

// Pink: the row a draw refreshes, its trailing zeros modulo 16, so row k comes
// up with probability close to 2^-(k+1). A draw of 0 (32 zeros) picks row 0.
constexpr int pink_row_of(uint32_t a) {
    // Counted in 64 bits with bit 32 set, a draw of 0 needs no test.
    return std::countr_zero(uint64_t(a) | (uint64_t(1) << 32)) & (pink_rows - 1);
}

// Pink: the loop keeps its row total with the exponent bits of 2.0 added. The
// row total plus white term stays below 2^24, so adding them is the same as
// OR-ing them in, and saves that step per sample.
constexpr uint32_t pink_bias = 0x40000000u;

// Pink: the sample of a biased row total plus white term. Below 2^23 the sum
// gives a float in [2, 4); a fuller sum carries into the exponent, giving
// [4, 4.25). The subtraction is exact.
constexpr float pink_sample_of(uint32_t biased_sum) {
    return bits_float(biased_sum) - 3.0f;
}

// Gray: the word with the bit chosen by the low five bits of a draw flipped.
constexpr uint32_t gray_flip(uint32_t bits, uint32_t out) {
    return bits ^ (1u << (out & 31u));
}

// Gray: replaces each draw of words[0, n) by the word after its flip,
// starting from bits, and returns the last word: a running XOR of the flipped
// bits. With SSE2, four at a time: 1 << (w & 31) is the integer of the float
// 2^(w & 31) (2^31 is out of range and converts to 0x80000000, which is also
// 1 << 31), the four flips are combined by two shifted XORs and the word
// before them is XOR-ed into all four.
inline uint32_t gray_prefix_flips(uint32_t bits, uint32_t* words, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_set1_epi32(int(bits));
    for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        const __m128i exponent = _mm_slli_epi32(
            _mm_add_epi32(_mm_and_si128(w, _mm_set1_epi32(31)), _mm_set1_epi32(127)), 23);
        __m128i m = _mm_cvttps_epi32(_mm_castsi128_ps(exponent));
        m = _mm_xor_si128(m, _mm_slli_si128(m, 4));
        m = _mm_xor_si128(m, _mm_slli_si128(m, 8));
        m = _mm_xor_si128(m, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), m);
        carry = _mm_shuffle_epi32(m, 0xFF);
    }
    bits = uint32_t(_mm_cvtsi128_si32(carry));
#endif
    for (; i < n; ++i)
        words[i] = bits = gray_flip(bits, words[i]);
    return bits;
}

// Gray: the word as a signed fraction of full scale, bits * 2^-31 rounded to
// the nearest float, ties to even. The conversion to float is that rounding
// (at 24 bits); scaling by 2^-31 afterwards is exact, since no result is
// subnormal. Unlike the double product, this form vectorizes.
constexpr float gray_sample_of(uint32_t bits) {
    return float(static_cast<int32_t>(bits)) * 0x1p-31f;
}
