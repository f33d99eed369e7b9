// Block draw: n successive generator outputs in one call, leaving the
// registers where n single steps would.
//
// Each register is a linear recurrence over GF(2), so k steps of it are a
// fixed linear map of its 32 bits. A group of 8 * m outputs is drawn in eight
// lanes: lane j starts from the state jumped ahead by j * m steps (the jump
// maps are tables built at compile time), all lanes step together, and the
// lanes' words are transposed into place, so out[] holds the outputs in their
// order. The last lane ends where the group's last step ends. Groups are of
// 256, 128, 64, 32 and 16 words; fewer words than 16 are stepped one by one,
// and a draw of fewer than 16 in all is, with no body chosen.
//
// The bodies give the same words: plain scalar steps (every processor),
// SSE2 (every x86-64, and 32-bit x86 built with SSE2), AVX2 (with BMI1 and
// BMI2, chosen at run time where the processor has them) and SIMD128
// (WebAssembly built with -msimd128, the browser binding; it takes the place
// of SSE2).
// VX_RNG_PATH=scalar|sse2|avx2 in the environment, read when the class
// registers (rng_block_prepare), restricts the choice to that body or the
// best one available below it.
// Defining VX_RNG_SCALAR_ONLY leaves the vector bodies out.
#pragma once

#include "rng.h"

#include <atomic>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#if !defined(VX_RNG_SCALAR_ONLY) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define VX_RNG_HAVE_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__)
#define VX_RNG_HAVE_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif
#if !defined(VX_RNG_SCALAR_ONLY) && defined(__wasm_simd128__)
#define VX_RNG_HAVE_SIMD128 1
#include <wasm_simd128.h>
#endif

// Largest block a perform routine draws at once; it keeps a stack array of
// this many words and loops over longer vectors.
constexpr int32_t rng_block_max = 256;

// Below this many words (measured: the group of 16 is the shortest whose
// jump pays for itself), single steps cost less than a group's jump: a draw
// that short steps inline, without a call or choosing a body.
constexpr int32_t rng_short_group_min = 16;

// The bodies of the draw, in order of preference.
// SIMD128 is the 128-bit body of WebAssembly, where there is no SSE2.
enum rng_path : int {
    rng_path_scalar = 1,
    rng_path_sse2 = 2,
    rng_path_simd128 = 2,
    rng_path_avx2 = 3
};

namespace rng_block_detail {

constexpr int lanes = 8;

// One step of register c (0, 1, 2 for s1, s2, s3) on its own.
constexpr uint32_t step_register(int c, uint32_t s) {
    return c == 0 ? rng_step_register<0>(s) : c == 1 ? rng_step_register<1>(s)
                                                     : rng_step_register<2>(s);
}

// The jumps of lanes 0 to 7 by 0, m, 2m, ... 7m steps, for each register, as
// nibble tables: the jumped state of lane j is the XOR over the eight nibbles
// p of s of entry[register][p][nibble p of s][j].
struct jump_map {
    alignas(32) uint32_t entry[3][8][16][lanes];
};

constexpr jump_map make_jump_map(int32_t m) {
    jump_map map{};
    for (int c = 0; c < 3; ++c) {
        // column[b][j]: the jump of lane j applied to bit b alone.
        uint32_t column[32][lanes] = {};
        for (int b = 0; b < 32; ++b) {
            uint32_t x = 1u << b;
            for (int j = 0; j < lanes; ++j) {
                column[b][j] = x;
                for (int32_t k = 0; k < m; ++k)
                    x = step_register(c, x);
            }
        }
        for (int p = 0; p < 8; ++p)
            for (int v = 0; v < 16; ++v)
                for (int j = 0; j < lanes; ++j) {
                    uint32_t e = 0;
                    for (int i = 0; i < 4; ++i)
                        if (v & (1 << i)) e ^= column[4 * p + i][j];
                    map.entry[c][p][v][j] = e;
                }
    }
    return map;
}

// Byte offset of entry[p][nibble p of s] from entry[0][0]: one shift and one
// mask, the multiplication by the 32-byte entry folded into the shift.
constexpr uint32_t entry_offset(uint32_t s, int p) {
    constexpr uint32_t row = 16 * lanes * sizeof(uint32_t), mask = 15 * lanes * sizeof(uint32_t);
    const uint32_t at = p == 0 ? s << 5 : p == 1 ? s << 1 : s >> (4 * p - 5);
    return p * row + (at & mask);
}

// The maps of the group sizes: lanes of 32, 16, 8, 4 and 2 steps.
template <int32_t m> inline constexpr jump_map jump_map_of = make_jump_map(m);

} // namespace rng_block_detail

// What a draw stores for each word: the word itself (rng_raw_words), or a
// sample's bit pattern made from it, word by word (word) and, for the SSE2
// and AVX2 bodies, four at a time (sse) as they are stored, so that the words
// need no second pass. The SIMD128 body finishes its words in a pass after,
// and so does the SSE2 body for a finish that declares sse_after.
struct rng_raw_words {
    static constexpr uint32_t word(uint32_t w) { return w; }
#if VX_RNG_HAVE_SSE2
    static __m128i sse(__m128i w) {
        return w;
    }
#endif
};

// Work a caller interleaves with a draw (rng_draw_with): the AVX2 body calls
// step() after each 32 words it stores in its groups of 32 words or more, so
// that scalar work on words drawn earlier runs beside the vector steps.
// This one does nothing.
struct rng_no_side {
    void step() {}
};

// A scan: a draw that stores, for each word w, finish(x) where x is the
// running XOR of term(w) over the draw's words so far, starting from a carry
// the caller keeps (the word before the draw; the last x comes back in it).
// Scan supplies term and finish word by word and, for the SSE2 and AVX2
// bodies, four (term_sse, finish_sse) and eight (term_avx2, finish_avx2) at
// a time. The vector bodies XOR the terms within each lane as they step, so
// that lane j holds the running XOR of its own segment, store that, and then
// XOR into each segment the carry and the totals of the lanes before it
// (each lane's total is its last word) while finishing it.
template <class Scan>
concept rng_scan = requires(uint32_t w) {
    { Scan::term(w) } -> std::same_as<uint32_t>;
    { Scan::finish(w) } -> std::same_as<uint32_t>;
};

// A finish that the SSE2 body applies in a pass over its stored words rather
// than as it stores them (white noise's: the body's words and the pass cost
// about 5% less than the words finished in place, measured).
template <class Finish>
concept rng_sse_after = requires { requires Finish::sse_after; };

namespace rng_block_detail {

// What a group stores as it steps: for a scan, the lanes' running XORs,
// finished afterwards; otherwise the finished words.
template <class Finish>
using stored_by = std::conditional_t<rng_scan<Finish>, rng_raw_words, Finish>;

// The registers are copied into locals: out[] could alias them otherwise.
template <class Finish = rng_raw_words>
inline void draw_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    uint32_t a = s1, b = s2, c = s3;
    for (int32_t i = 0; i < n; ++i)
        out[i] = Finish::word(rng_step(a, b, c));
    s1 = a;
    s2 = b;
    s3 = c;
}

// A scan step by step: one segment, its running XOR the carry itself.
template <rng_scan Scan>
inline void scan_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry, uint32_t* out,
                        int32_t n) {
    uint32_t a = s1, b = s2, c = s3, x = carry;
    for (int32_t i = 0; i < n; ++i) {
        x ^= Scan::term(rng_step(a, b, c));
        out[i] = Scan::finish(x);
    }
    s1 = a;
    s2 = b;
    s3 = c;
    carry = x;
}

#if VX_RNG_HAVE_SSE2

// Lanes 0-3 and 4-7 of one register, as two SSE2 vectors.
struct lanes_sse2 {
    __m128i lo, hi;
};

// One step of register c in each lane.
template <int c> inline __m128i step_sse2(__m128i z) {
    constexpr rng_register_step k = rng_registers[c];
    const __m128i b = _mm_srli_epi32(_mm_xor_si128(_mm_slli_epi32(z, k.q), z), k.shift);
    return _mm_xor_si128(_mm_slli_epi32(_mm_and_si128(z, _mm_set1_epi32(int(k.mask))), k.s), b);
}

inline lanes_sse2 jump_sse2(const uint32_t (*entry)[16][lanes], uint32_t s) {
    const char* base = reinterpret_cast<const char*>(entry);
    const auto* e = reinterpret_cast<const __m128i*>(base + entry_offset(s, 0));
    lanes_sse2 v{_mm_load_si128(e), _mm_load_si128(e + 1)};
    for (int p = 1; p < 8; ++p) {
        e = reinterpret_cast<const __m128i*>(base + entry_offset(s, p));
        v.lo = _mm_xor_si128(v.lo, _mm_load_si128(e));
        v.hi = _mm_xor_si128(v.hi, _mm_load_si128(e + 1));
    }
    return v;
}

// Writes lane j's four words w0[j], w1[j], w2[j], w3[j] to out + j * m, for
// the four lanes of the vectors (a 4 x 4 transpose).
template <class Finish>
inline void store_4x4_sse2(uint32_t* out, int32_t m, __m128i w0, __m128i w1, __m128i w2,
                           __m128i w3) {
    const __m128i t0 = _mm_unpacklo_epi32(w0, w1), t1 = _mm_unpackhi_epi32(w0, w1);
    const __m128i t2 = _mm_unpacklo_epi32(w2, w3), t3 = _mm_unpackhi_epi32(w2, w3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Finish::sse(_mm_unpacklo_epi64(t0, t2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), Finish::sse(_mm_unpackhi_epi64(t0, t2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * m),
                     Finish::sse(_mm_unpacklo_epi64(t1, t3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * m),
                     Finish::sse(_mm_unpackhi_epi64(t1, t3)));
}

inline uint32_t last_lane_sse2(__m128i hi) {
    return uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(hi, 0xFF)));
}

// A scan's lanes after a group: from the lanes' totals (lo: lanes 0-3, hi:
// 4-7) and the carry, the XOR of the carry and every lane before each lane
// (before_lo, before_hi); the carry becomes the XOR of all.
struct scan_carries_sse2 {
    __m128i before_lo, before_hi;
};
inline scan_carries_sse2 scan_carries(__m128i lo, __m128i hi, uint32_t& carry) {
    __m128i up_lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 4));
    up_lo = _mm_xor_si128(up_lo, _mm_slli_si128(up_lo, 8));
    up_lo = _mm_xor_si128(up_lo, _mm_set1_epi32(int(carry)));
    __m128i up_hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 4));
    up_hi = _mm_xor_si128(up_hi, _mm_slli_si128(up_hi, 8));
    up_hi = _mm_xor_si128(up_hi, _mm_shuffle_epi32(up_lo, 0xFF));
    carry = last_lane_sse2(up_hi);
    return {_mm_xor_si128(up_lo, lo), _mm_xor_si128(up_hi, hi)};
}

// Finishes a lane's m stored words, the running XOR of its segment, with the
// XOR of everything before the segment; for every lane j, segment out + j * m.
template <int32_t m, rng_scan Scan>
__attribute__((always_inline)) inline void scan_lane_sse2(uint32_t* seg, __m128i before) {
    for (int32_t i = 0; i < m; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(seg + i);
        _mm_storeu_si128(p, Scan::finish_sse(_mm_xor_si128(_mm_loadu_si128(p), before)));
    }
}
template <int32_t m, rng_scan Scan, int... j>
__attribute__((always_inline)) inline void scan_lanes_sse2(uint32_t* out, scan_carries_sse2 c,
                                                           std::integer_sequence<int, j...>) {
    (scan_lane_sse2<m, Scan>(out + j * m,
                             _mm_shuffle_epi32(j < 4 ? c.before_lo : c.before_hi, (j & 3) * 0x55)),
     ...);
}

template <int32_t m, class Finish>
__attribute__((always_inline)) inline void group_sse2(uint32_t& s1, uint32_t& s2, uint32_t& s3,
                                                      uint32_t* out,
                                                      [[maybe_unused]] uint32_t& carry) {
    constexpr const jump_map& map = jump_map_of<m>;
    lanes_sse2 z1 = jump_sse2(map.entry[0], s1);
    lanes_sse2 z2 = jump_sse2(map.entry[1], s2);
    lanes_sse2 z3 = jump_sse2(map.entry[2], s3);
    [[maybe_unused]] __m128i x_lo = _mm_setzero_si128(), x_hi = _mm_setzero_si128();
    for (int32_t k = 0; k < m; k += 4) {
        __m128i lo[4], hi[4];
        for (int q = 0; q < 4; ++q) {
            z1 = {step_sse2<0>(z1.lo), step_sse2<0>(z1.hi)};
            z2 = {step_sse2<1>(z2.lo), step_sse2<1>(z2.hi)};
            z3 = {step_sse2<2>(z3.lo), step_sse2<2>(z3.hi)};
            lo[q] = _mm_xor_si128(_mm_xor_si128(z1.lo, z2.lo), z3.lo);
            hi[q] = _mm_xor_si128(_mm_xor_si128(z1.hi, z2.hi), z3.hi);
            if constexpr (rng_scan<Finish>) {
                lo[q] = x_lo = _mm_xor_si128(x_lo, Finish::term_sse(lo[q]));
                hi[q] = x_hi = _mm_xor_si128(x_hi, Finish::term_sse(hi[q]));
            }
        }
        store_4x4_sse2<stored_by<Finish>>(out + k, m, lo[0], lo[1], lo[2], lo[3]);
        store_4x4_sse2<stored_by<Finish>>(out + 4 * m + k, m, hi[0], hi[1], hi[2], hi[3]);
    }
    if constexpr (rng_scan<Finish>)
        scan_lanes_sse2<m, Finish>(out, scan_carries(x_lo, x_hi, carry),
                                   std::make_integer_sequence<int, lanes>{});
    s1 = last_lane_sse2(z1.hi);
    s2 = last_lane_sse2(z2.hi);
    s3 = last_lane_sse2(z3.hi);
}

// The group of 16 words (m of 2): lane j's two words go to out[2j, 2j + 2),
// so the transpose is an interleave of the two steps.
template <class Finish>
__attribute__((always_inline)) inline void short_group_sse2(uint32_t& s1, uint32_t& s2,
                                                            uint32_t& s3, uint32_t* out,
                                                            [[maybe_unused]] uint32_t& carry) {
    constexpr int32_t m = 2;
    constexpr const jump_map& map = jump_map_of<m>;
    lanes_sse2 z1 = jump_sse2(map.entry[0], s1);
    lanes_sse2 z2 = jump_sse2(map.entry[1], s2);
    lanes_sse2 z3 = jump_sse2(map.entry[2], s3);
    __m128i lo[m], hi[m];
    for (int q = 0; q < m; ++q) {
        z1 = {step_sse2<0>(z1.lo), step_sse2<0>(z1.hi)};
        z2 = {step_sse2<1>(z2.lo), step_sse2<1>(z2.hi)};
        z3 = {step_sse2<2>(z3.lo), step_sse2<2>(z3.hi)};
        lo[q] = _mm_xor_si128(_mm_xor_si128(z1.lo, z2.lo), z3.lo);
        hi[q] = _mm_xor_si128(_mm_xor_si128(z1.hi, z2.hi), z3.hi);
        if constexpr (rng_scan<Finish>) {
            lo[q] = _mm_xor_si128(Finish::term_sse(lo[q]), q ? lo[0] : _mm_setzero_si128());
            hi[q] = _mm_xor_si128(Finish::term_sse(hi[q]), q ? hi[0] : _mm_setzero_si128());
        }
    }
    if constexpr (rng_scan<Finish>) {
        const scan_carries_sse2 c = scan_carries(lo[1], hi[1], carry);
        for (int q = 0; q < m; ++q) {
            lo[q] = Finish::finish_sse(_mm_xor_si128(lo[q], c.before_lo));
            hi[q] = Finish::finish_sse(_mm_xor_si128(hi[q], c.before_hi));
        }
    }
    const __m128i w[4] = {_mm_unpacklo_epi32(lo[0], lo[1]), _mm_unpackhi_epi32(lo[0], lo[1]),
                          _mm_unpacklo_epi32(hi[0], hi[1]), _mm_unpackhi_epi32(hi[0], hi[1])};
    auto* o = reinterpret_cast<__m128i*>(out);
    for (int v = 0; v < 4; ++v)
        _mm_storeu_si128(o + v, stored_by<Finish>::sse(w[v]));
    s1 = last_lane_sse2(z1.hi);
    s2 = last_lane_sse2(z2.hi);
    s3 = last_lane_sse2(z3.hi);
}

#endif // VX_RNG_HAVE_SSE2

#if VX_RNG_HAVE_AVX2
// The AVX2 body may also use BMI1 and BMI2, which processors with AVX2 have
// (rng_cpu_has_avx2 checks all three).
#define VX_RNG_AVX2 __attribute__((target("avx2,bmi,bmi2")))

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

// A scan's lanes after a group, as scan_carries: from the lanes' totals and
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
// scan_lanes_sse2 does, eight at a time.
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
template <int32_t m, class Finish, class Side>
VX_RNG_AVX2 __attribute__((always_inline)) inline void
group_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out,
           [[maybe_unused]] uint32_t& carry, Side& side) {
    constexpr bool scan = rng_scan<Finish>, held = scan && m <= 8;
    constexpr const jump_map& map = jump_map_of<m>;
    __m256i z1 = jump_avx2(map.entry[0], s1);
    __m256i z2 = jump_avx2(map.entry[1], s2);
    __m256i z3 = jump_avx2(map.entry[2], s3);
    [[maybe_unused]] __m256i x = _mm256_setzero_si256();
    __m256i w[held ? m : 4];
    for (int32_t k = 0; k < m; k += 4) {
        __m256i* v = held ? w + k : w;
        for (int q = 0; q < 4; ++q) {
            z1 = step_avx2<0>(z1);
            z2 = step_avx2<1>(z2);
            z3 = step_avx2<2>(z3);
            v[q] = _mm256_xor_si256(_mm256_xor_si256(z1, z2), z3);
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
    s1 = uint32_t(_mm256_extract_epi32(z1, 7));
    s2 = uint32_t(_mm256_extract_epi32(z2, 7));
    s3 = uint32_t(_mm256_extract_epi32(z3, 7));
}

template <class Finish>
VX_RNG_AVX2 __attribute__((always_inline)) inline void
short_group_avx2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out,
                 [[maybe_unused]] uint32_t& carry) {
    constexpr int32_t m = 2;
    constexpr const jump_map& map = jump_map_of<m>;
    __m256i z1 = jump_avx2(map.entry[0], s1);
    __m256i z2 = jump_avx2(map.entry[1], s2);
    __m256i z3 = jump_avx2(map.entry[2], s3);
    __m256i w[m];
    for (int q = 0; q < m; ++q) {
        z1 = step_avx2<0>(z1);
        z2 = step_avx2<1>(z2);
        z3 = step_avx2<2>(z3);
        w[q] = _mm256_xor_si256(_mm256_xor_si256(z1, z2), z3);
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
    s1 = uint32_t(_mm256_extract_epi32(z1, 7));
    s2 = uint32_t(_mm256_extract_epi32(z2, 7));
    s3 = uint32_t(_mm256_extract_epi32(z3, 7));
}

#endif // VX_RNG_HAVE_AVX2

#if VX_RNG_HAVE_SIMD128

// Lanes 0-3 and 4-7 of one register, as two SIMD128 vectors; the SSE2 body
// step for step.
struct lanes_simd128 {
    v128_t lo, hi;
};

// One step of register c in each lane.
template <int c> inline v128_t step_simd128(v128_t z) {
    constexpr rng_register_step k = rng_registers[c];
    const v128_t b = wasm_u32x4_shr(wasm_v128_xor(wasm_i32x4_shl(z, k.q), z), k.shift);
    return wasm_v128_xor(wasm_i32x4_shl(wasm_v128_and(z, wasm_i32x4_splat(int(k.mask))), k.s), b);
}

inline lanes_simd128 jump_simd128(const uint32_t (*entry)[16][lanes], uint32_t s) {
    const char* base = reinterpret_cast<const char*>(entry);
    const auto* e = reinterpret_cast<const v128_t*>(base + entry_offset(s, 0));
    lanes_simd128 v{wasm_v128_load(e), wasm_v128_load(e + 1)};
    for (int p = 1; p < 8; ++p) {
        e = reinterpret_cast<const v128_t*>(base + entry_offset(s, p));
        v.lo = wasm_v128_xor(v.lo, wasm_v128_load(e));
        v.hi = wasm_v128_xor(v.hi, wasm_v128_load(e + 1));
    }
    return v;
}

// Writes lane j's four words w0[j], w1[j], w2[j], w3[j] to out + j * m (a
// 4 x 4 transpose).
inline void store_4x4_simd128(uint32_t* out, int32_t m, v128_t w0, v128_t w1, v128_t w2,
                              v128_t w3) {
    const v128_t t0 = wasm_i32x4_shuffle(w0, w1, 0, 4, 1, 5),
                 t1 = wasm_i32x4_shuffle(w0, w1, 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(w2, w3, 0, 4, 1, 5),
                 t3 = wasm_i32x4_shuffle(w2, w3, 2, 6, 3, 7);
    wasm_v128_store(out, wasm_i64x2_shuffle(t0, t2, 0, 2));
    wasm_v128_store(out + m, wasm_i64x2_shuffle(t0, t2, 1, 3));
    wasm_v128_store(out + 2 * m, wasm_i64x2_shuffle(t1, t3, 0, 2));
    wasm_v128_store(out + 3 * m, wasm_i64x2_shuffle(t1, t3, 1, 3));
}

// Steps the lanes of the three registers once and gives their XOR.
struct words_simd128 {
    v128_t lo, hi;
};
__attribute__((always_inline)) inline words_simd128
step_all_simd128(lanes_simd128& z1, lanes_simd128& z2, lanes_simd128& z3) {
    z1 = {step_simd128<0>(z1.lo), step_simd128<0>(z1.hi)};
    z2 = {step_simd128<1>(z2.lo), step_simd128<1>(z2.hi)};
    z3 = {step_simd128<2>(z3.lo), step_simd128<2>(z3.hi)};
    return {wasm_v128_xor(wasm_v128_xor(z1.lo, z2.lo), z3.lo),
            wasm_v128_xor(wasm_v128_xor(z1.hi, z2.hi), z3.hi)};
}

template <int32_t m>
__attribute__((always_inline)) inline void group_simd128(uint32_t& s1, uint32_t& s2, uint32_t& s3,
                                                         uint32_t* out) {
    constexpr const jump_map& map = jump_map_of<m>;
    lanes_simd128 z1 = jump_simd128(map.entry[0], s1);
    lanes_simd128 z2 = jump_simd128(map.entry[1], s2);
    lanes_simd128 z3 = jump_simd128(map.entry[2], s3);
    for (int32_t k = 0; k < m; k += 4) {
        words_simd128 w[4];
        for (int q = 0; q < 4; ++q)
            w[q] = step_all_simd128(z1, z2, z3);
        store_4x4_simd128(out + k, m, w[0].lo, w[1].lo, w[2].lo, w[3].lo);
        store_4x4_simd128(out + 4 * m + k, m, w[0].hi, w[1].hi, w[2].hi, w[3].hi);
    }
    s1 = wasm_u32x4_extract_lane(z1.hi, 3);
    s2 = wasm_u32x4_extract_lane(z2.hi, 3);
    s3 = wasm_u32x4_extract_lane(z3.hi, 3);
}

// The group of 16 words (m of 2): lane j's two words go to out[2j, 2j + 2),
// an interleave of the two steps.
__attribute__((always_inline)) inline void short_group_simd128(uint32_t& s1, uint32_t& s2,
                                                               uint32_t& s3, uint32_t* out) {
    constexpr const jump_map& map = jump_map_of<2>;
    lanes_simd128 z1 = jump_simd128(map.entry[0], s1);
    lanes_simd128 z2 = jump_simd128(map.entry[1], s2);
    lanes_simd128 z3 = jump_simd128(map.entry[2], s3);
    const words_simd128 w0 = step_all_simd128(z1, z2, z3), w1 = step_all_simd128(z1, z2, z3);
    wasm_v128_store(out, wasm_i32x4_shuffle(w0.lo, w1.lo, 0, 4, 1, 5));
    wasm_v128_store(out + 4, wasm_i32x4_shuffle(w0.lo, w1.lo, 2, 6, 3, 7));
    wasm_v128_store(out + 8, wasm_i32x4_shuffle(w0.hi, w1.hi, 0, 4, 1, 5));
    wasm_v128_store(out + 12, wasm_i32x4_shuffle(w0.hi, w1.hi, 2, 6, 3, 7));
    s1 = wasm_u32x4_extract_lane(z1.hi, 3);
    s2 = wasm_u32x4_extract_lane(z2.hi, 3);
    s3 = wasm_u32x4_extract_lane(z3.hi, 3);
}

#endif // VX_RNG_HAVE_SIMD128

} // namespace rng_block_detail

// The bodies one by one, for tests and benchmarks. A body that this build or
// processor lacks must not be called (see rng_path_available). The scan
// entries (rng_draw_scan_*) take the scan's carry besides the registers.
template <class Finish = rng_raw_words>
inline void rng_draw_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    rng_block_detail::draw_scalar<Finish>(s1, s2, s3, out, n);
}
template <rng_scan Scan>
inline void rng_draw_scan_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                                 uint32_t* out, int32_t n) {
    rng_block_detail::scan_scalar<Scan>(s1, s2, s3, carry, out, n);
}
// The vector bodies split n into groups of 8 * m words, longest first, then
// single steps. Only the longest group repeats; each of the others is needed
// once at most. The registers go in as three arguments and come back packed
// in two 64-bit words, so that they stay in machine registers across the
// call: through memory (references, or a structure of three words, which
// compilers assemble in memory) each call waits for the last one's stores.
namespace rng_block_detail {

struct packed_registers {
    uint64_t s12; // s1 in the low half, s2 in the high half
    uint64_t s3;  // s3 in the low half, a scan's carry in the high half
};

constexpr packed_registers pack(uint32_t a, uint32_t b, uint32_t c) {
    return {uint64_t(a) | (uint64_t(b) << 32), c};
}
template <class Finish>
constexpr packed_registers pack(uint32_t a, uint32_t b, uint32_t c, uint32_t carry) {
    if constexpr (rng_scan<Finish>)
        return {uint64_t(a) | (uint64_t(b) << 32), uint64_t(c) | (uint64_t(carry) << 32)};
    else
        return pack(a, b, c);
}
constexpr void unpack(const packed_registers& p, uint32_t& s1, uint32_t& s2, uint32_t& s3) {
    s1 = uint32_t(p.s12);
    s2 = uint32_t(p.s12 >> 32);
    s3 = uint32_t(p.s3);
}
constexpr void unpack(const packed_registers& p, uint32_t& s1, uint32_t& s2, uint32_t& s3,
                      uint32_t& carry) {
    unpack(p, s1, s2, s3);
    carry = uint32_t(p.s3 >> 32);
}

// Single steps, finished or scanned.
template <class Finish>
__attribute__((always_inline)) inline void steps(uint32_t& a, uint32_t& b, uint32_t& c,
                                                 [[maybe_unused]] uint32_t& carry, uint32_t* out,
                                                 int32_t n) {
    if constexpr (rng_scan<Finish>)
        scan_scalar<Finish>(a, b, c, carry, out, n);
    else
        draw_scalar<Finish>(a, b, c, out, n);
}

#if VX_RNG_HAVE_SSE2
template <class Finish>
[[gnu::noinline]] inline packed_registers
draw_groups_sse2(uint32_t a, uint32_t b, uint32_t c, uint32_t carry, uint32_t* out, int32_t n) {
    for (; n >= 256; n -= 256, out += 256)
        group_sse2<32, Finish>(a, b, c, out, carry);
    if (n >= 128) group_sse2<16, Finish>(a, b, c, out, carry), n -= 128, out += 128;
    if (n >= 64) group_sse2<8, Finish>(a, b, c, out, carry), n -= 64, out += 64;
    if (n >= 32) group_sse2<4, Finish>(a, b, c, out, carry), n -= 32, out += 32;
    if (n >= rng_short_group_min) short_group_sse2<Finish>(a, b, c, out, carry), n -= 16, out += 16;
    steps<Finish>(a, b, c, carry, out, n);
    return pack<Finish>(a, b, c, carry);
}
#endif
#if VX_RNG_HAVE_SIMD128
[[gnu::noinline]] inline packed_registers draw_groups_simd128(uint32_t a, uint32_t b, uint32_t c,
                                                              uint32_t* out, int32_t n) {
    for (; n >= 256; n -= 256, out += 256)
        group_simd128<32>(a, b, c, out);
    if (n >= 128) group_simd128<16>(a, b, c, out), n -= 128, out += 128;
    if (n >= 64) group_simd128<8>(a, b, c, out), n -= 64, out += 64;
    if (n >= 32) group_simd128<4>(a, b, c, out), n -= 32, out += 32;
    if (n >= rng_short_group_min) short_group_simd128(a, b, c, out), n -= 16, out += 16;
    draw_scalar(a, b, c, out, n);
    return pack(a, b, c);
}
#endif
#if VX_RNG_HAVE_AVX2
// The side task is copied in and out, so that its fields stay in machine
// registers while the groups run: through the reference they would be
// loads and stores to the caller's frame in every block, which wait on the
// stores of the draw where the addresses meet modulo 4096.
template <class Finish, class Side>
[[gnu::noinline]] VX_RNG_AVX2 inline packed_registers
draw_groups_avx2(uint32_t a, uint32_t b, uint32_t c, uint32_t carry, uint32_t* out, int32_t n,
                 Side& io) {
    Side side = io;
    for (; n >= 256; n -= 256, out += 256)
        group_avx2<32, Finish>(a, b, c, out, carry, side);
    if (n >= 128) group_avx2<16, Finish>(a, b, c, out, carry, side), n -= 128, out += 128;
    if (n >= 64) group_avx2<8, Finish>(a, b, c, out, carry, side), n -= 64, out += 64;
    if (n >= 32) group_avx2<4, Finish>(a, b, c, out, carry, side), n -= 32, out += 32;
    if (n >= rng_short_group_min) short_group_avx2<Finish>(a, b, c, out, carry), n -= 16, out += 16;
    steps<Finish>(a, b, c, carry, out, n);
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
#endif
} // namespace rng_block_detail

#if VX_RNG_HAVE_SSE2
template <class Finish = rng_raw_words>
inline void rng_draw_sse2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    using rng_block_detail::draw_groups_sse2;
    constexpr bool after = rng_sse_after<Finish>;
    using Stored = std::conditional_t<after, rng_raw_words, Finish>;
    rng_block_detail::unpack(draw_groups_sse2<Stored>(s1, s2, s3, 0, out, n), s1, s2, s3);
    if constexpr (after) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            auto* p = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(p, Finish::sse(_mm_loadu_si128(p)));
        }
        for (; i < n; ++i)
            out[i] = Finish::word(out[i]);
    }
}
template <rng_scan Scan>
inline void rng_draw_scan_sse2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                               uint32_t* out, int32_t n) {
    rng_block_detail::unpack(rng_block_detail::draw_groups_sse2<Scan>(s1, s2, s3, carry, out, n),
                             s1, s2, s3, carry);
}
#endif
#if VX_RNG_HAVE_SIMD128
inline void rng_draw_simd128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    rng_block_detail::unpack(rng_block_detail::draw_groups_simd128(s1, s2, s3, out, n), s1, s2, s3);
}
// This body stores the words themselves; the scan follows in a pass.
template <rng_scan Scan>
inline void rng_draw_scan_simd128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                                  uint32_t* out, int32_t n) {
    rng_draw_simd128(s1, s2, s3, out, n);
    uint32_t x = carry;
    for (int32_t i = 0; i < n; ++i) {
        x ^= Scan::term(out[i]);
        out[i] = Scan::finish(x);
    }
    carry = x;
}
#endif
#if VX_RNG_HAVE_AVX2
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
#endif

#if VX_RNG_HAVE_AVX2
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
#endif

// Whether this build and this processor have the body.
inline bool rng_path_available(rng_path p) {
    switch (p) {
    case rng_path_scalar:
        return true;
#if VX_RNG_HAVE_SSE2
    case rng_path_sse2:
        return true;
#endif
#if VX_RNG_HAVE_SIMD128
    case rng_path_simd128:
        return true;
#endif
#if VX_RNG_HAVE_AVX2
    case rng_path_avx2:
        return rng_cpu_has_avx2();
#endif
    default:
        return false;
    }
}

// The best body available, or the one VX_RNG_PATH names if it is available
// (the best below it if not).
inline rng_path rng_choose_path() {
    int limit = rng_path_avx2;
    if (const char* e = std::getenv("VX_RNG_PATH")) {
        if (std::strcmp(e, "scalar") == 0)
            limit = rng_path_scalar;
        else if (std::strcmp(e, "sse2") == 0)
            limit = rng_path_sse2;
    }
    for (int p = limit; p > rng_path_scalar; --p)
        if (rng_path_available(rng_path(p))) return rng_path(p);
    return rng_path_scalar;
}

// The body in use: 0 until chosen. Each plug-in that draws in blocks
// chooses once, when its class registers (rng_block_prepare in its main), so
// that no perform routine reads the environment; a draw before any choice
// (the header's own tests) steps on the scalar body, which gives the same
// words. Each plug-in has its own (its symbols are hidden); the value is
// constant, with nothing to run at load.
inline std::atomic<int> rng_path_in_use{0};

inline void rng_block_prepare() {
    if (rng_path_in_use.load(std::memory_order_relaxed) == 0)
        rng_path_in_use.store(rng_choose_path(), std::memory_order_relaxed);
}

inline rng_path rng_current_path() {
    const int p = rng_path_in_use.load(std::memory_order_relaxed);
    return p == 0 ? rng_path_scalar : rng_path(p);
}

namespace rng_block_detail {

// The draw on the body in use; carry is read and written by a scan only.
template <class Finish>
inline void draw_on_path(uint32_t& s1, uint32_t& s2, uint32_t& s3, [[maybe_unused]] uint32_t& carry,
                         uint32_t* out, int32_t n) {
    if (n < rng_short_group_min) {
        steps<Finish>(s1, s2, s3, carry, out, n);
        return;
    }
    [[maybe_unused]] constexpr bool scan = rng_scan<Finish>;
    switch (rng_current_path()) {
#if VX_RNG_HAVE_AVX2
    case rng_path_avx2:
        if constexpr (scan)
            rng_draw_scan_avx2<Finish>(s1, s2, s3, carry, out, n);
        else
            rng_draw_avx2<Finish>(s1, s2, s3, out, n);
        return;
#endif
#if VX_RNG_HAVE_SSE2
    case rng_path_sse2:
        if constexpr (scan)
            rng_draw_scan_sse2<Finish>(s1, s2, s3, carry, out, n);
        else
            rng_draw_sse2<Finish>(s1, s2, s3, out, n);
        return;
#endif
#if VX_RNG_HAVE_SIMD128
    case rng_path_simd128:
        if constexpr (scan) {
            rng_draw_scan_simd128<Finish>(s1, s2, s3, carry, out, n);
        } else {
            // This body stores the words themselves; the finish follows in a pass.
            rng_draw_simd128(s1, s2, s3, out, n);
            if constexpr (!std::is_same_v<Finish, rng_raw_words>)
                for (int32_t i = 0; i < n; ++i)
                    out[i] = Finish::word(out[i]);
        }
        return;
#endif
    default:
        steps<Finish>(s1, s2, s3, carry, out, n);
        return;
    }
}

} // namespace rng_block_detail

// Writes the next n outputs of (s1, s2, s3), each as Finish makes it, to
// out[0, n) and advances the registers by n steps; n of 0 or less writes
// nothing.
template <class Finish = rng_raw_words>
inline void rng_draw(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    static_assert(!rng_scan<Finish>, "a scan is drawn with rng_draw_scan");
    uint32_t no_carry = 0;
    rng_block_detail::draw_on_path<Finish>(s1, s2, s3, no_carry, out, n);
}

// As rng_draw, for a scan: carry holds the running XOR before the draw and
// after it.
template <rng_scan Scan>
inline void rng_draw_scan(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry, uint32_t* out,
                          int32_t n) {
    rng_block_detail::draw_on_path<Scan>(s1, s2, s3, carry, out, n);
}

// rng_draw, with side.step() called as the AVX2 body draws (see rng_no_side);
// the other bodies never call it, so the caller finishes side's work after.
template <class Finish = rng_raw_words, class Side>
inline void rng_draw_with(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n,
                          Side& side) {
#if VX_RNG_HAVE_AVX2
    if (n >= rng_short_group_min && rng_current_path() == rng_path_avx2) {
        using namespace rng_block_detail;
        unpack(n == 256   ? draw_group_avx2<32, Finish>(s1, s2, s3, out, side)
               : n == 128 ? draw_group_avx2<16, Finish>(s1, s2, s3, out, side)
                          : draw_groups_avx2<Finish>(s1, s2, s3, 0, out, n, side),
               s1, s2, s3);
        return;
    }
#endif
    (void)side;
    rng_draw<Finish>(s1, s2, s3, out, n);
}

// Finishes for the draw: the bit patterns of rng_bipolar_of and rng_sign_of.
struct rng_bipolar_bits {
    static constexpr bool sse_after = true;
    static constexpr uint32_t word(uint32_t w) {
        return std::bit_cast<uint32_t>(rng_bipolar_of(w));
    }
#if VX_RNG_HAVE_SSE2
    static __m128i sse(__m128i w) {
        const __m128 f =
            _mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(w, 9), _mm_set1_epi32(0x40000000)));
        return _mm_castps_si128(_mm_sub_ps(f, _mm_set1_ps(3.0f)));
    }
#endif
};
struct rng_sign_bits {
    static constexpr uint32_t word(uint32_t w) { return std::bit_cast<uint32_t>(rng_sign_of(w)); }
#if VX_RNG_HAVE_SSE2
    static __m128i sse(__m128i w) {
        return _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(int(0xBF800000u))),
                            _mm_set1_epi32(0x3F800000));
    }
#endif
};

namespace rng_block_detail {

// Samples wider than floats, through a stack block of rng_block_max words at
// a time: draw(words, k) fills the block, and float_of makes the float of
// each word.
template <class Sample, class Draw, class FloatOf>
__attribute__((always_inline)) inline void widen_through_block(Sample* out, int32_t n, Draw draw,
                                                               FloatOf float_of) {
    uint32_t words[rng_block_max];
    for (int32_t done = 0; done < n; done += rng_block_max) {
        const int32_t k = n - done < rng_block_max ? n - done : rng_block_max;
        draw(words, k);
        for (int32_t i = 0; i < k; ++i)
            out[done + i] = Sample(float_of(words[i]));
    }
}

} // namespace rng_block_detail

// Writes the samples of the next n outputs, the floats whose bit patterns
// Finish makes, to out[0, n). Float samples are drawn into the output itself,
// finished as they are drawn; wider ones are drawn as words and finished as
// they are widened.
template <class Finish, class Sample>
inline void rng_draw_samples(uint32_t& s1, uint32_t& s2, uint32_t& s3, Sample* out, int32_t n) {
    if constexpr (sizeof(Sample) == sizeof(uint32_t))
        rng_draw<Finish>(s1, s2, s3, reinterpret_cast<uint32_t*>(out), n);
    else
        rng_block_detail::widen_through_block(
            out, n, [&](uint32_t* words, int32_t k) { rng_draw(s1, s2, s3, words, k); },
            [](uint32_t w) { return std::bit_cast<float>(Finish::word(w)); });
}

// The same for a scan whose finish makes float bit patterns; wider samples
// are scanned into the block and widened.
template <rng_scan Scan, class Sample>
inline void rng_draw_scan_samples(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                                  Sample* out, int32_t n) {
    if constexpr (sizeof(Sample) == sizeof(uint32_t))
        rng_draw_scan<Scan>(s1, s2, s3, carry, reinterpret_cast<uint32_t*>(out), n);
    else
        rng_block_detail::widen_through_block(
            out, n,
            [&](uint32_t* words, int32_t k) { rng_draw_scan<Scan>(s1, s2, s3, carry, words, k); },
            [](uint32_t w) { return std::bit_cast<float>(w); });
}
