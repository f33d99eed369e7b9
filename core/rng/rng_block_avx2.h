// The block draw's AVX2 body: eight lanes in one 256-bit vector, with the
// finishes and scans eight (or, as they are stored, four) words at a time,
// and a side task (rng_draw_with) stepped beside the groups. Chosen at run
// time where the processor has AVX2, BMI1 and BMI2. Included by rng_block.h.
#pragma once

#if VX_RNG_HAVE_AVX2

#include "rng_block_lanes.h"
#include "rng_block_scalar.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>

namespace rng_block_detail {

template <int c> VX_RNG_AVX2 inline __m256i step_avx2(__m256i z) {
    constexpr rng_register_step k = rng_registers[c];
    const __m256i b = _mm256_srli_epi32(_mm256_xor_si256(_mm256_slli_epi32(z, k.q), z), k.shift);
    return _mm256_xor_si256(
        _mm256_slli_epi32(_mm256_and_si256(z, _mm256_set1_epi32(int(k.mask))), k.s), b);
}

VX_RNG_AVX2 inline __m256i jump_avx2(const uint32_t (*entry)[16][lanes], uint32_t s) {
    const char* base = reinterpret_cast<const char*>(entry);
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(base + entry_offset(s, 0)));
    for (int p = 1; p < 8; ++p)
        v = _mm256_xor_si256(
            v, _mm256_load_si256(reinterpret_cast<const __m256i*>(base + entry_offset(s, p))));
    return v;
}

// A scan's lanes after a group, as scan_carries_128: from the lanes' totals and
// the carry, the XOR of the carry and every lane before each lane.
VX_RNG_AVX2 inline __m256i scan_carries(__m256i totals, uint32_t& carry) {
    __m256i up = _mm256_xor_si256(totals, _mm256_slli_si256(totals, 4));
    up = _mm256_xor_si256(up, _mm256_slli_si256(up, 8));
    // The low half's total into the high half, and the carry into both.
    const __m256i low_total = _mm256_shuffle_epi32(_mm256_permute2x128_si256(up, up, 0x08), 0xFF);
    up = _mm256_xor_si256(_mm256_xor_si256(up, low_total), _mm256_set1_epi32(int(carry)));
    carry = uint32_t(_mm256_extract_epi32(up, 7));
    return _mm256_xor_si256(up, totals);
}

// Finishes the stored words of a group whose lanes are of m >= 16 steps, as
// scan_lanes_128 does, eight at a time.
template <int32_t m, rng_scan Scan>
VX_RNG_AVX2 __attribute__((always_inline)) inline void scan_lanes_avx2(uint32_t* out,
                                                                       __m256i before) {
    for (int j = 0; j < lanes; ++j) {
        const __m256i c = _mm256_permutevar8x32_epi32(before, _mm256_set1_epi32(j));
        for (int32_t i = 0; i < m; i += 8) {
            auto* p = reinterpret_cast<__m256i*>(out + j * m + i);
            _mm256_storeu_si256(p, Scan::finish_avx2(_mm256_xor_si256(_mm256_loadu_si256(p), c)));
        }
    }
}

// Writes the words k to k + 3 of the eight lanes, w[q] holding word k + q of
// each, to out + j * m + k (a 4 x 4 transpose within each half: r[j] holds
// lanes j and j + 4, four words each), each four as Finish makes them.
template <int32_t m, class Finish>
VX_RNG_AVX2 __attribute__((always_inline)) inline void store_4x8_avx2(uint32_t* out, int32_t k,
                                                                      const __m256i* w) {
    const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpackhi_epi32(w[0], w[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(w[2], w[3]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
    const __m256i r[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                          _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
    for (int j = 0; j < 4; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * m + k),
                         Finish::sse(_mm256_castsi256_si128(r[j])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j + 4) * m + k),
                         Finish::sse(_mm256_extracti128_si256(r[j], 1)));
    }
}

// For a scan, lanes of up to 8 steps keep their words in registers until the
// group's carries are known, and are finished before the transpose; longer
// ones are stored and finished after.
VX_RNG_AVX2 inline uint32_t lane_avx2(__m256i v, int32_t j) {
    return uint32_t(_mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(j))));
}

// A partial group's registers, as kept_128.
struct kept_avx2 {
    __m256i z1, z2, z3;
    VX_RNG_AVX2 void at(int32_t step, int32_t keep_step, __m256i a, __m256i b, __m256i c) {
        if (step == keep_step) z1 = a, z2 = b, z3 = c;
    }
    VX_RNG_AVX2 void unpack(const partial_keep& k, uint32_t& s1, uint32_t& s2, uint32_t& s3) const {
        s1 = lane_avx2(z1, k.lane);
        s2 = lane_avx2(z2, k.lane);
        s3 = lane_avx2(z3, k.lane);
    }
};

// The three registers' lanes through a group, as group_lanes_128.
template <int32_t m, bool partial> struct group_lanes_avx2 {
    __m256i z1, z2, z3;
    partial_keep kept_at;
    kept_avx2 kept;

    VX_RNG_AVX2 __attribute__((always_inline))
    group_lanes_avx2(uint32_t s1, uint32_t s2, uint32_t s3, int32_t keep)
        : z1(jump_avx2(jump_map_of<m>.entry[0], s1)), z2(jump_avx2(jump_map_of<m>.entry[1], s2)),
          z3(jump_avx2(jump_map_of<m>.entry[2], s3)),
          kept_at(partial_keep_of(keep, m)), kept{z1, z2, z3} {}

    // Step `step` (from 1) of every lane: the eight lanes' words.
    VX_RNG_AVX2 __attribute__((always_inline)) __m256i next(int32_t step) {
        z1 = step_avx2<0>(z1);
        z2 = step_avx2<1>(z2);
        z3 = step_avx2<2>(z3);
        if constexpr (partial) kept.at(step, kept_at.step, z1, z2, z3);
        return _mm256_xor_si256(_mm256_xor_si256(z1, z2), z3);
    }

    VX_RNG_AVX2 __attribute__((always_inline)) void end(uint32_t& s1, uint32_t& s2,
                                                        uint32_t& s3) const {
        if constexpr (partial) {
            kept.unpack(kept_at, s1, s2, s3);
        } else {
            s1 = uint32_t(_mm256_extract_epi32(z1, 7));
            s2 = uint32_t(_mm256_extract_epi32(z2, 7));
            s3 = uint32_t(_mm256_extract_epi32(z3, 7));
        }
    }
};

template <int32_t m, class Finish, class Side, bool partial = false>
VX_RNG_AVX2 __attribute__((always_inline)) inline void
group_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out,
           [[maybe_unused]] uint32_t& carry, Side& side, [[maybe_unused]] int32_t keep = 0) {
    constexpr bool scan = rng_scan<Finish>, held = scan && m <= 8;
    group_lanes_avx2<m, partial> z(s1, s2, s3, keep);
    [[maybe_unused]] __m256i x = _mm256_setzero_si256();
    __m256i w[held ? m : 4];
    for (int32_t k = 0; k < m; k += 4) {
        __m256i* v = held ? w + k : w;
        for (int q = 0; q < 4; ++q) {
            v[q] = z.next(k + q + 1);
            if constexpr (scan) v[q] = x = _mm256_xor_si256(x, Finish::term_avx2(v[q]));
        }
        if constexpr (!held) store_4x8_avx2<m, stored_by<Finish>>(out, k, v);
        side.step();
    }
    if constexpr (held) {
        const __m256i before = scan_carries(x, carry);
        for (int32_t k = 0; k < m; ++k)
            w[k] = Finish::finish_avx2(_mm256_xor_si256(w[k], before));
        for (int32_t k = 0; k < m; k += 4)
            store_4x8_avx2<m, rng_raw_words>(out, k, w + k);
    } else if constexpr (scan) {
        scan_lanes_avx2<m, Finish>(out, scan_carries(x, carry));
    }
    z.end(s1, s2, s3);
}

template <class Finish, bool partial = false>
VX_RNG_AVX2 __attribute__((always_inline)) inline void
short_group_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out,
                 [[maybe_unused]] uint32_t& carry, [[maybe_unused]] int32_t keep = 0) {
    constexpr int32_t m = 2;
    group_lanes_avx2<m, partial> z(s1, s2, s3, keep);
    __m256i w[m];
    for (int q = 0; q < m; ++q) {
        w[q] = z.next(q + 1);
        if constexpr (rng_scan<Finish>)
            w[q] = _mm256_xor_si256(Finish::term_avx2(w[q]), q ? w[0] : _mm256_setzero_si256());
    }
    if constexpr (rng_scan<Finish>) {
        const __m256i before = scan_carries(w[1], carry);
        for (int q = 0; q < m; ++q)
            w[q] = Finish::finish_avx2(_mm256_xor_si256(w[q], before));
    }
    // Within each half: lanes 0, 1 (4, 5) interleaved, then 2, 3 (6, 7).
    const __m256i a = _mm256_unpacklo_epi32(w[0], w[1]), b = _mm256_unpackhi_epi32(w[0], w[1]);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, stored_by<Finish>::sse(_mm256_castsi256_si128(a)));
    _mm_storeu_si128(o + 1, stored_by<Finish>::sse(_mm256_castsi256_si128(b)));
    _mm_storeu_si128(o + 2, stored_by<Finish>::sse(_mm256_extracti128_si256(a, 1)));
    _mm_storeu_si128(o + 3, stored_by<Finish>::sse(_mm256_extracti128_si256(b, 1)));
    z.end(s1, s2, s3);
}

// The last, partial group of a draw, of 2^tail.bits words, into to.
template <class Finish, class Side>
VX_RNG_AVX2 __attribute__((always_inline)) inline void
partial_group_avx2(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t* to, uint32_t& carry, Side& side,
                   const partial_group& tail) {
    switch (tail.bits) {
    case 4:
        short_group_avx2<Finish, true>(a, b, c, to, carry, tail.words);
        break;
    case 5:
        group_avx2<4, Finish, Side, true>(a, b, c, to, carry, side, tail.words);
        break;
    case 6:
        group_avx2<8, Finish, Side, true>(a, b, c, to, carry, side, tail.words);
        break;
    case 7:
        group_avx2<16, Finish, Side, true>(a, b, c, to, carry, side, tail.words);
        break;
    default:
        group_avx2<32, Finish, Side, true>(a, b, c, to, carry, side, tail.words);
        break;
    }
}

// The side task is copied in and out, so that its fields stay in machine
// registers while the groups run: through the reference they would be
// loads and stores to the caller's frame in every block, which wait on the
// stores of the draw where the addresses meet modulo 4096. With room, out
// has room for the whole last group, and the partial one goes straight there.
template <class Finish, class Side, bool room = false>
[[gnu::noinline]] VX_RNG_AVX2 inline packed_registers
draw_groups_avx2(uint32_t a, uint32_t b, uint32_t c, uint32_t carry, uint32_t* out, int32_t n,
                 Side& io) {
    Side side = io;
    const partial_group tail = partial_group_of<Finish>(tail_plan_avx2, n);
    n -= tail.words;
    for (; n >= 256; n -= 256, out += 256)
        group_avx2<32, Finish>(a, b, c, out, carry, side);
    if (n >= 128) group_avx2<16, Finish>(a, b, c, out, carry, side), n -= 128, out += 128;
    if (n >= 64) group_avx2<8, Finish>(a, b, c, out, carry, side), n -= 64, out += 64;
    if (n >= 32) group_avx2<4, Finish>(a, b, c, out, carry, side), n -= 32, out += 32;
    if (n >= rng_short_group_min) short_group_avx2<Finish>(a, b, c, out, carry), n -= 16, out += 16;
    steps<Finish>(a, b, c, carry, out, n);
    if (tail.words) {
        if constexpr (room) {
            partial_group_avx2<Finish>(a, b, c, out, carry, side, tail);
        } else {
            alignas(32) uint32_t scratch[rng_block_max];
            partial_group_avx2<Finish>(a, b, c, scratch, carry, side, tail);
            copy_words(out, scratch, tail.words);
        }
    }
    io = side;
    return pack<Finish>(a, b, c, carry);
}
// One group of 8 * m words alone: with nothing else live, the side task's
// fields and the registers need no slots in the frame, whose loads could wait
// on the draw's stores (addresses meeting modulo 4096).
template <int32_t m, class Finish, class Side>
[[gnu::noinline]] VX_RNG_AVX2 inline packed_registers
draw_group_avx2(uint32_t a, uint32_t b, uint32_t c, uint32_t* out, Side& io) {
    Side side = io;
    uint32_t carry = 0;
    group_avx2<m, Finish>(a, b, c, out, carry, side);
    io = side;
    return pack<Finish>(a, b, c, carry);
}

} // namespace rng_block_detail

template <class Finish = rng_raw_words>
inline void rng_draw_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    rng_no_side none;
    rng_block_detail::unpack(
        rng_block_detail::draw_groups_avx2<Finish>(s1, s2, s3, 0, out, n, none), s1, s2, s3);
}
template <rng_scan Scan>
inline void rng_draw_scan_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                               uint32_t* out, int32_t n) {
    rng_no_side none;
    rng_block_detail::unpack(
        rng_block_detail::draw_groups_avx2<Scan>(s1, s2, s3, carry, out, n, none), s1, s2, s3,
        carry);
}

namespace rng_block_detail {
// The draw on this body, a scan's or a finish's.
template <class Finish>
inline void draw_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, [[maybe_unused]] uint32_t& carry,
                      uint32_t* out, int32_t n) {
    if constexpr (rng_scan<Finish>)
        rng_draw_scan_avx2<Finish>(s1, s2, s3, carry, out, n);
    else
        rng_draw_avx2<Finish>(s1, s2, s3, out, n);
}
} // namespace rng_block_detail

// Asks the processor itself, when the body is chosen: AVX2, BMI1 and BMI2
// present, and the operating system saving the 256-bit registers (XCR0 bits
// 1 and 2). No start-up code and no state of the compiler's runtime are
// involved.
inline bool rng_cpu_has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_AVX2) && (b & bit_BMI) && (b & bit_BMI2);
}

#endif // VX_RNG_HAVE_AVX2
