// The block draw's SIMD128 body: the 128-bit groups (rng_block_128.h) on
// WebAssembly's SIMD128 (built with -msimd128, the browser binding), where it
// takes the place of SSE2. It stores the words themselves; a finish or a
// scan follows in a pass. Included by rng_block.h.
#pragma once

#if VX_RNG_HAVE_SIMD128

#include "rng_block_128.h"

#include <wasm_simd128.h>

#include <cstdint>
#include <type_traits>

namespace rng_block_detail {

// Supplies the vector operations that draw_groups_128 is instantiated with; lane order must match
// sse2_ops for the two bodies to give the same words.
struct simd128_ops {
    using vec = v128_t;
    static constexpr bool partial_tails = false;

    static vec load(const void* p) { return wasm_v128_load(p); }
    // WebAssembly loads and stores accept any address, so the aligned and unaligned forms are the
    // same here.
    static vec loadu(const uint32_t* p) { return wasm_v128_load(p); }
    static void store(uint32_t* p, vec v) { wasm_v128_store(p, v); }
    static void storeu(uint32_t* p, vec v) { wasm_v128_store(p, v); }
    static vec zero() { return wasm_i32x4_splat(0); }
    static vec set1(uint32_t x) { return wasm_i32x4_splat(int(x)); }
    static vec vxor(vec a, vec b) { return wasm_v128_xor(a, b); }
    static vec vand(vec a, vec b) { return wasm_v128_and(a, b); }
    template <int n> static vec shl(vec v) { return wasm_i32x4_shl(v, n); }
    template <int n> static vec shr(vec v) { return wasm_u32x4_shr(v, n); }
    // Interleaves the low lanes: a0 b0 a1 b1; hi32 gives a2 b2 a3 b3.
    static vec lo32(vec a, vec b) { return wasm_i32x4_shuffle(a, b, 0, 4, 1, 5); }
    static vec hi32(vec a, vec b) { return wasm_i32x4_shuffle(a, b, 2, 6, 3, 7); }
    static vec lo64(vec a, vec b) { return wasm_i64x2_shuffle(a, b, 0, 2); }
    static vec hi64(vec a, vec b) { return wasm_i64x2_shuffle(a, b, 1, 3); }
    static uint32_t last(vec v) { return wasm_u32x4_extract_lane(v, 3); }
    // Moves words k lanes up and fills with zeros: k = 1 picks indices 3, 4, 5, 6, giving 0 v0 v1
    // v2.
    template <int k> static vec up(vec v) {
        return wasm_i32x4_shuffle(zero(), v, 4 - k, 5 - k, 6 - k, 7 - k);
    }
    template <int j> static vec broadcast(vec v) { return wasm_i32x4_shuffle(v, v, j, j, j, j); }
    // Any other finish stops the build here rather than being silently dropped.
    template <class Finish> static vec finish(vec v) {
        static_assert(std::is_same_v<Finish, rng_raw_words>, "this body stores raw words");
        return v;
    }
};

} // namespace rng_block_detail

template <class Finish = rng_raw_words>
inline void rng_draw_simd128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    using namespace rng_block_detail;
    // The 0 fills the carry's place, since raw words have no running XOR.
    unpack(draw_groups_128<simd128_ops, rng_raw_words>(s1, s2, s3, 0, out, n), s1, s2, s3);
    if constexpr (!std::is_same_v<Finish, rng_raw_words>)
        for (int32_t i = 0; i < n; ++i)
            out[i] = Finish::word(out[i]);
}
template <rng_scan Scan>
inline void rng_draw_scan_simd128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                                  uint32_t* out, int32_t n) {
    // Leaves raw words in out and the registers already advanced; the pass below only rewrites
    // out.
    rng_draw_simd128(s1, s2, s3, out, n);
    uint32_t x = carry;
    for (int32_t i = 0; i < n; ++i) {
        // Must run in index order, as each word needs the XOR so far: carry 5 with terms 3 and 6
        // gives x = 6, then 0.
        x ^= Scan::term(out[i]);
        out[i] = Scan::finish(x);
    }
    // The carry is kept unfinished, so the next call continues the same scan; n = 0 leaves it
    // unchanged.
    carry = x;
}

namespace rng_block_detail {
// The draw on this body, a scan's or a finish's.
template <class Finish>
inline void draw_128(uint32_t& s1, uint32_t& s2, uint32_t& s3, [[maybe_unused]] uint32_t& carry,
                     uint32_t* out, int32_t n) {
    // A plain finish leaves carry untouched.
    if constexpr (rng_scan<Finish>)
        rng_draw_scan_simd128<Finish>(s1, s2, s3, carry, out, n);
    else
        rng_draw_simd128<Finish>(s1, s2, s3, out, n);
}
} // namespace rng_block_detail

#endif // VX_RNG_HAVE_SIMD128
