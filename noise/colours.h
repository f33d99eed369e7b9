// Per-draw arithmetic of the five noise colours. Pure: no records, no globals
// and no host calls.
#pragma once

#include "core/external/numeric.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
// Four float samples to out, as floats or widened to doubles.
inline void store_samples(float* out, __m128 v) {
    _mm_storeu_ps(out, v);
}
inline void store_samples(double* out, __m128 v) {
    _mm_storeu_pd(out, _mm_cvtps_pd(v));
    _mm_storeu_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
}
#endif

// White and clip: n independent draws, each made a sample by Finish
// (rng_bipolar_bits, rng_sign_bits), the registers in locals.
template <class Finish, class Sample>
inline void independent_samples(rng_state& rng, Sample* out, int32_t n) {
    uint32_t s1 = rng.s1, s2 = rng.s2, s3 = rng.s3;
    rng_draw_samples<Finish>(s1, s2, s3, out, n);
    rng = {s1, s2, s3};
}

// Pink: the number of held rows.
constexpr int pink_rows = 16;

// Brown: a step uniform in [-0.125, 0.125), a multiple of 2^-25. The bits
// give [0.25, 0.5) and the subtraction is exact.
constexpr float brown_step_of(uint32_t out) {
    return bits_float((out >> 9) | 0x3E800000u) - 0.375f;
}

// Brown: a finish for the block draw that stores the steps' bit patterns.
struct brown_step_bits {
    static constexpr uint32_t word(uint32_t w) { return std::bit_cast<uint32_t>(brown_step_of(w)); }
#if defined(__SSE2__)
    static __m128i sse(__m128i w) {
        const __m128 f =
            _mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(w, 9), _mm_set1_epi32(0x3E800000)));
        return _mm_castps_si128(_mm_sub_ps(f, _mm_set1_ps(0.375f)));
    }
#endif
};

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

// Pink: the samples of sums[0, n), biased row totals, each plus the white
// term of its sample, draws[2 i + 1] >> 13 (draws holds two words per
// sample). With SSE2, four at a time.
template <class Sample>
inline void pink_samples_of(const uint32_t* sums, const uint32_t* draws, Sample* out, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 d0 = _mm_loadu_ps(reinterpret_cast<const float*>(draws + 2 * i));
        const __m128 d1 = _mm_loadu_ps(reinterpret_cast<const float*>(draws + 2 * i + 4));
        const __m128i white = _mm_srli_epi32(_mm_castps_si128(_mm_shuffle_ps(d0, d1, 0xDD)), 13);
        const __m128i sum =
            _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)), white);
        store_samples(out + i, _mm_sub_ps(_mm_castsi128_ps(sum), _mm_set1_ps(3.0f)));
    }
#endif
    // The white terms through a pointer: an index of 2 i + 1 is, to the
    // compiler, an int that may overflow.
    for (const uint32_t* white = draws + 2 * i + 1; i < n; ++i, white += 2)
        out[i] = Sample(pink_sample_of(sums[i] + (*white >> 13)));
}

// Pink: what the walk of the row total keeps: the rows, their total, and the
// totals after each sample until its sample is made (step() uses the first
// 32, for two blocks of 16 in turn).
struct pink_state {
    uint32_t rows[pink_rows];         // held values, each a generator output >> 13
    uint32_t total;                   // the sum of rows, plus pink_bias
    uint32_t sums[rng_block_max / 2]; // totals of samples walked, not yet made
};

// Pink: the walk of the row total over the next `left` samples, whose draws
// start at words, writing their samples from out on. As a side task of the
// block draw (rng_draw_with), step() walks the next 16 samples (the last
// fewer, so that a vector short of a block of 16 is walked beside the draw
// too) while the vector body draws, and makes the samples of the 16 before
// them: a block behind, so that the vector loads of the totals do not wait
// for the scalar stores that wrote them. finish() walks and makes what is
// left. The fields are few, so that the vector body keeps them all in
// registers.
template <class Sample> struct pink_walk {
    pink_state* state;
    const uint32_t* words; // two draws per sample
    Sample* out;
    int32_t left;    // samples not walked
    int32_t pending; // the samples before words walked but not made: 0, 16, or the last few

    // One sample: the first draw picks and refills a row; the total includes
    // the refilled row.
    static uint32_t walk_one(uint32_t* rows, uint32_t& total, uint32_t a) {
        const int row = pink_row_of(a);
        const uint32_t v = a >> 13;
        total += v - rows[row];
        rows[row] = v;
        return total;
    }

    // The totals of the block walked with `left` samples to go.
    uint32_t* sums_of(int32_t to_go) const { return state->sums + 16 * ((to_go / 16) & 1); }

    // Inline, as the loop it ends: called, the walk's fields go through memory.
    __attribute__((always_inline)) void finish() {
        pink_state& s = *state;
        if (pending)
            pink_samples_of(sums_of(left + pending), words - 2 * pending, out - pending, pending);
        // The rows in locals while a long rest is walked (through the record
        // the SSE2 body's samples cost 2.9 ns each rather than 2.1,
        // measured); a short one, as a small vector leaves, walks them where
        // they are, rather than pay for two copies of all sixteen.
        uint32_t* rest = s.sums;
        uint32_t total = s.total;
        if (left > pink_rows) {
            uint32_t rows[pink_rows];
            std::copy(std::begin(s.rows), std::end(s.rows), rows);
            for (int32_t i = 0; i < left; ++i)
                rest[i] = walk_one(rows, total, words[2 * i]);
            std::copy(std::begin(rows), std::end(rows), s.rows);
        } else {
            for (int32_t i = 0; i < left; ++i)
                rest[i] = walk_one(s.rows, total, words[2 * i]);
        }
        s.total = total;
        pink_samples_of(rest, words, out, left);
        words += 2 * left;
        out += left;
        left = 0;
        pending = 0;
    }

#if VX_RNG_HAVE_AVX2
    // One sample of step(): the row total after it, into *sum. Written out,
    // so that each sample is eight instructions: the row's address is not
    // computed apart, and the draw, loaded into the count's register and
    // counted in place, needs no zeroing of that register before the count
    // (which the compiler inserts, taking an issue slot, against the false
    // dependency some processors' count has on its destination); the shift
    // reads the draw in place. About 4% less than the compiled form at 512.
    VX_RNG_AVX2 static void walk_avx2(uint32_t* rows, uint32_t& t, const uint32_t* a,
                                      uint32_t* sum) {
        // With BMI1 a 32-bit count gives 32 for 0: pink_row_of in one step.
        static_assert((std::countr_zero(0u) & (pink_rows - 1)) == pink_row_of(0u));
        static_assert(pink_rows == 16, "the row's mask below is 15");
        uintptr_t row; // an address's width, for the index
        uint32_t v;
        // total - rows[row] + (a >> 13), in two adds on the chain.
        __asm__("movl %[a], %k[row]\n\t"
                "tzcntl %k[row], %k[row]\n\t"
                "shrxl %[c], %[a], %[v]\n\t"
                "andl $15, %k[row]\n\t"
                "subl (%[rows],%[row],4), %[t]\n\t"
                "addl %[v], %[t]\n\t"
                "movl %[v], (%[rows],%[row],4)"
                : [t] "+&r"(t), [row] "=&r"(row), [v] "=&r"(v),
                  "+m"(*reinterpret_cast<uint32_t(*)[pink_rows]>(rows))
                : [a] "m"(*a), [c] "r"(13u), [rows] "r"(rows));
        *sum = t;
    }

    VX_RNG_AVX2 void step() {
        if (left <= 0) return;
        pink_state& s = *state;
        uint32_t* sums = sums_of(left);
        uint32_t t = s.total;
        const int32_t k = left < 16 ? left : 16;
        if (k == 16) {
            for (int i = 0; i < 16; ++i)
                walk_avx2(s.rows, t, words + 2 * i, sums + i);
        } else {
            for (int i = 0; i < k; ++i)
                walk_avx2(s.rows, t, words + 2 * i, sums + i);
        }
        s.total = t;
        // Only the last block is short: the one before it is 16.
        if (pending) samples_avx2(sums_of(left + 16), words - 32, out - 16);
        pending = k;
        words += 2 * k;
        out += k;
        left -= k;
    }

    // The samples of 16 totals, eight at a time.
    VX_RNG_AVX2 static void samples_avx2(const uint32_t* sums, const uint32_t* w, Sample* o) {
        for (int i = 0; i < 16; i += 8) {
            const __m256 d0 = _mm256_loadu_ps(reinterpret_cast<const float*>(w + 2 * i));
            const __m256 d1 = _mm256_loadu_ps(reinterpret_cast<const float*>(w + 2 * i + 8));
            // The odd words in order: the shuffle leaves their pairs crossed.
            const __m256i odd = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(d0, d1, 0xDD)), 0xD8);
            const __m256i sum =
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)),
                                 _mm256_srli_epi32(odd, 13));
            const __m256 f = _mm256_sub_ps(_mm256_castsi256_ps(sum), _mm256_set1_ps(3.0f));
            if constexpr (sizeof(Sample) == sizeof(float)) {
                _mm256_storeu_ps(reinterpret_cast<float*>(o + i), f);
            } else {
                _mm256_storeu_pd(reinterpret_cast<double*>(o + i),
                                 _mm256_cvtps_pd(_mm256_castps256_ps128(f)));
                _mm256_storeu_pd(reinterpret_cast<double*>(o + i + 4),
                                 _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)));
            }
        }
    }
#endif
};

// Pink: the walk of the next m samples ahead of their vectors, from the rows
// and total of s, with each sample's bit pattern stored in place of its white
// draw (words[2 i + 1]); the first draws (words[2 i]) stay, so that the walk
// can be made again (pink_walk_rows). Calls of a few samples then take their
// samples made, without the rows, whose loads would wait on the stores of the
// call before.
inline void pink_walk_ahead(pink_state& s, uint32_t* words, int32_t m) {
    uint32_t total = s.total;
    for (int32_t i = 0; i < m; ++i) {
        total = pink_walk<float>::walk_one(s.rows, total, words[2 * i]);
        words[2 * i + 1] =
            std::bit_cast<uint32_t>(pink_sample_of(total + (words[2 * i + 1] >> 13)));
    }
    s.total = total;
}

// Pink: the first k samples made by pink_walk_ahead, from words on.
template <class Sample>
inline void pink_samples_made(const uint32_t* words, Sample* out, int32_t k) {
    for (int32_t i = 0; i < k; ++i)
        out[i] = Sample(bits_float(words[2 * i + 1]));
}

// Pink: the rows and total of s walked over m samples, their first draws at
// words[2 i], without samples.
inline void pink_walk_rows(pink_state& s, const uint32_t* words, int32_t m) {
    for (int32_t i = 0; i < m; ++i)
        pink_walk<float>::walk_one(s.rows, s.total, words[2 * i]);
}

// Pink, the plain algorithm sample by sample: the reference for pink_walk,
// which keeps a running total and walks beside the block draw (the tests
// hold the two equal). Each sample takes two draws: the first, a, refreshes
// row pink_row_of(a) with a >> 13; the second, b, is the white term b >> 13;
// the sample is made from the rows' sum plus the white term.
template <class Sample>
inline void pink_reference(uint32_t (&rows)[pink_rows], const uint32_t* draws, Sample* out,
                           int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t a = draws[2 * i], b = draws[2 * i + 1];
        rows[pink_row_of(a)] = a >> 13;
        uint32_t sum = b >> 13;
        for (const uint32_t row : rows)
            sum += row;
        out[i] = Sample(pink_sample_of(pink_bias + sum));
    }
}

// Gray: the word with the bit chosen by the low five bits of a draw flipped.
constexpr uint32_t gray_flip(uint32_t bits, uint32_t out) {
    return bits ^ (1u << (out & 31u));
}

// Gray: the word as a signed fraction of full scale, bits * 2^-31 rounded to
// the nearest float, ties to even. The conversion to float is that rounding
// (at 24 bits); scaling by 2^-31 afterwards is exact, since no result is
// subnormal. Unlike the double product, this form vectorizes.
constexpr float gray_sample_of(uint32_t bits) {
    return float(static_cast<int32_t>(bits)) * 0x1p-31f;
}

// Gray: the scan for the block draw that makes the samples of the running
// word: each draw's term is its flip, the word with only its chosen bit set,
// and the finish of a word its sample's bit pattern. With SSE2, 1 << (w & 31)
// is the integer of the float 2^(w & 31) (2^31 is out of range and converts
// to 0x80000000, which is also 1 << 31); with AVX2 it is a variable shift.
struct gray_scan {
    static constexpr uint32_t term(uint32_t w) { return gray_flip(0u, w); }
    static constexpr uint32_t finish(uint32_t bits) {
        return std::bit_cast<uint32_t>(gray_sample_of(bits));
    }
#if VX_RNG_HAVE_SSE2
    static __m128i term_sse(__m128i w) {
        const __m128i exponent = _mm_slli_epi32(
            _mm_add_epi32(_mm_and_si128(w, _mm_set1_epi32(31)), _mm_set1_epi32(127)), 23);
        return _mm_cvttps_epi32(_mm_castsi128_ps(exponent));
    }
    static __m128i finish_sse(__m128i bits) {
        return _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(0x1p-31f)));
    }
#endif
#if VX_RNG_HAVE_AVX2
    VX_RNG_AVX2 static __m256i term_avx2(__m256i w) {
        return _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_and_si256(w, _mm256_set1_epi32(31)));
    }
    VX_RNG_AVX2 static __m256i finish_avx2(__m256i bits) {
        return _mm256_castps_si256(
            _mm256_mul_ps(_mm256_cvtepi32_ps(bits), _mm256_set1_ps(0x1p-31f)));
    }
#endif
};
