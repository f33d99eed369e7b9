// The block draw's SSE2 body: the 128-bit groups (rng_block_128.h) on SSE2,
// with the finishes and scans four words at a time as they are stored.
// Every x86-64 processor has it, and 32-bit x86 built with -msse2. Included
// by rng_block.h.
#pragma once

#if VX_RNG_HAVE_SSE2

#include "rng_block_128.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

namespace rng_block_detail {

struct sse2_ops {
    using vec = __m128i;
    static constexpr bool partial_tails = true;

    static vec load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static vec loadu(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const vec*>(p)); }
    static void store(uint32_t* p, vec v) { _mm_store_si128(reinterpret_cast<vec*>(p), v); }
    static void storeu(uint32_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<vec*>(p), v); }
    static vec zero() { return _mm_setzero_si128(); }
    static vec set1(uint32_t x) { return _mm_set1_epi32(int(x)); }
    static vec vxor(vec a, vec b) { return _mm_xor_si128(a, b); }
    static vec vand(vec a, vec b) { return _mm_and_si128(a, b); }
    template <int n> static vec shl(vec v) { return _mm_slli_epi32(v, n); }
    template <int n> static vec shr(vec v) { return _mm_srli_epi32(v, n); }
    static vec lo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
    static vec hi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
    static vec lo64(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
    static vec hi64(vec a, vec b) { return _mm_unpackhi_epi64(a, b); }
    static uint32_t last(vec v) { return uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xFF))); }
    template <int k> static vec up(vec v) { return _mm_slli_si128(v, 4 * k); }
    template <int j> static vec broadcast(vec v) { return _mm_shuffle_epi32(v, j * 0x55); }
    template <class Finish> static vec finish(vec v) { return Finish::sse(v); }
    template <class Scan> static vec term(vec v) { return Scan::term_sse(v); }
    template <class Scan> static vec finish_scan(vec v) { return Scan::finish_sse(v); }
};

} // namespace rng_block_detail

// A finish that declares sse_after is applied in a pass over the stored words.
template <class Finish = rng_raw_words>
inline void rng_draw_sse2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    using namespace rng_block_detail;
    constexpr bool after = rng_sse_after<Finish>;
    using Stored = std::conditional_t<after, rng_raw_words, Finish>;
    unpack(draw_groups_128<sse2_ops, Stored>(s1, s2, s3, 0, out, n), s1, s2, s3);
    if constexpr (after) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            sse2_ops::storeu(out + i, Finish::sse(sse2_ops::loadu(out + i)));
        for (; i < n; ++i)
            out[i] = Finish::word(out[i]);
    }
}
template <rng_scan Scan>
inline void rng_draw_scan_sse2(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                               uint32_t* out, int32_t n) {
    using namespace rng_block_detail;
    unpack(draw_groups_128<sse2_ops, Scan>(s1, s2, s3, carry, out, n), s1, s2, s3, carry);
}

namespace rng_block_detail {
// The draw on this body, a scan's or a finish's.
template <class Finish>
inline void draw_128(uint32_t& s1, uint32_t& s2, uint32_t& s3, [[maybe_unused]] uint32_t& carry,
                     uint32_t* out, int32_t n) {
    if constexpr (rng_scan<Finish>)
        rng_draw_scan_sse2<Finish>(s1, s2, s3, carry, out, n);
    else
        rng_draw_sse2<Finish>(s1, s2, s3, out, n);
}
} // namespace rng_block_detail

#endif // VX_RNG_HAVE_SSE2
