// Block draw: n successive generator outputs in one call, leaving the
// registers where n single steps would.
//
// Each register is a linear recurrence over GF(2), so k steps of it are a
// fixed linear map of its 32 bits. A group of 8 * m outputs is drawn in eight
// lanes: lane j starts from the state jumped ahead by j * m steps (the jump
// maps are tables built at compile time), all lanes step together, and the
// lanes' words are transposed into place, so out[] holds the outputs in their
// order. The last lane ends where the group's last step ends. Groups are of
// 256, 128, 64, 32 and 16 words; the words after the last whole group are
// stepped one by one or, where that costs more (tail_plan), drawn as one
// more group, partial, whose words past the draw are dropped. A draw too
// short for any partial group is stepped, with no body chosen.
//
// The bodies give the same words, each in its file beside this one: plain
// scalar steps (rng_block_scalar.h, every processor); the 128-bit groups
// (rng_block_128.h) on SSE2 (rng_block_sse2.h: every x86-64, and 32-bit x86
// built with SSE2) or SIMD128 (rng_block_simd128.h: WebAssembly built with
// -msimd128, the browser binding, in SSE2's place); and AVX2
// (rng_block_avx2.h, with BMI1 and BMI2, chosen at run time where the
// processor has them). rng_block_lanes.h holds the jump maps and tail plans
// the vector bodies share. VX_RNG_PATH=scalar|sse2|avx2 in the environment,
// read when the class registers (rng_block_prepare), restricts the choice to
// that body or the best one available below it. Defining
// VX_RNG_SCALAR_ONLY leaves the vector bodies out.
#pragma once

#include "rng.h"

#include <atomic>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if !defined(VX_RNG_SCALAR_ONLY) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define VX_RNG_HAVE_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__)
#define VX_RNG_HAVE_AVX2 1
#include <immintrin.h>
// The AVX2 body may also use BMI1 and BMI2, which processors with AVX2 have
// (rng_cpu_has_avx2 checks all three).
#define VX_RNG_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#endif
#endif
#if !defined(VX_RNG_SCALAR_ONLY) && defined(__wasm_simd128__)
#define VX_RNG_HAVE_SIMD128 1
#endif

// Largest block a perform routine draws at once; it keeps a stack array of
// this many words and loops over longer vectors.
constexpr int32_t rng_block_max = 256;

// The shortest whole group, of 16 words (measured: the shortest whose jump
// pays for itself). Scans step shorter draws inline, without a call or
// choosing a body; other draws from 12 words on (shortest_partial_draw)
// take a partial group of 16 on the AVX2 body.
constexpr int32_t rng_short_group_min = 16;

// The bodies of the draw, in order of preference. The 128-bit body is SSE2,
// or SIMD128 on WebAssembly, where there is no SSE2; VX_RNG_PATH=sse2 names
// either.
enum rng_path : int { rng_path_scalar = 1, rng_path_sse2 = 2, rng_path_avx2 = 3 };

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
concept rng_sse_after = requires {
    requires Finish::sse_after;
};

#include "rng_block_lanes.h"
#include "rng_block_scalar.h"
#include "rng_block_sse2.h"
#include "rng_block_simd128.h"
#include "rng_block_avx2.h"

// Whether this build and this processor have the body.
inline bool rng_path_available(rng_path p) {
    if (p == rng_path_scalar) return true;
#if VX_RNG_HAVE_SSE2 || VX_RNG_HAVE_SIMD128
    if (p == rng_path_sse2) return true;
#endif
#if VX_RNG_HAVE_AVX2
    if (p == rng_path_avx2) return rng_cpu_has_avx2();
#endif
    return false;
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
    if (n < (rng_scan<Finish> ? rng_short_group_min : shortest_partial_draw())) {
        steps<Finish>(s1, s2, s3, carry, out, n);
        return;
    }
    switch (rng_current_path()) {
#if VX_RNG_HAVE_AVX2
    case rng_path_avx2:
        return draw_avx2<Finish>(s1, s2, s3, carry, out, n);
#endif
#if VX_RNG_HAVE_SSE2 || VX_RNG_HAVE_SIMD128
    case rng_path_sse2:
        return draw_128<Finish>(s1, s2, s3, carry, out, n);
#endif
    default:
        return steps<Finish>(s1, s2, s3, carry, out, n);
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
// With room, out has room for n rounded up to a multiple of rng_block_max
// words, and the AVX2 body may write words past n there: its last, partial
// group then goes straight to out rather than through a scratch block.
template <class Finish = rng_raw_words, bool room = false, class Side>
inline void rng_draw_with(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n,
                          Side& side) {
#if VX_RNG_HAVE_AVX2
    if (n >= rng_block_detail::shortest_partial_draw() && rng_current_path() == rng_path_avx2) {
        using namespace rng_block_detail;
        unpack(n == 256   ? draw_group_avx2<32, Finish>(s1, s2, s3, out, side)
               : n == 128 ? draw_group_avx2<16, Finish>(s1, s2, s3, out, side)
                          : draw_groups_avx2<Finish, Side, room>(s1, s2, s3, 0, out, n, side),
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
