// The block draw's 128-bit groups, written once over the operations V that
// both 128-bit instruction sets provide: SSE2 (rng_block_sse2.h) and
// SIMD128 (rng_block_simd128.h). Eight lanes are two vectors of four.
//
// V gives the vector type `vec` and, on it: load (aligned) and loadu,
// store (aligned) and storeu; zero, set1; vxor, vand; shl<n> and shr<n>
// (each 32-bit lane, logical); lo32 and hi32 (the interleave of the low or
// high two lanes of a and b: a0 b0 a1 b1, a2 b2 a3 b3), lo64 and hi64 (the
// low or high halves of a and b: a0 a1 b0 b1, a2 a3 b2 b3); last (lane 3);
// up<k> (the lanes moved up by k, zeros below) and broadcast<j> (lane j in
// every lane); and finish<Finish>, term<Scan> and finish_scan<Scan>, a
// finish's or a scan's four words at a time. partial_tails says whether the
// body ends draws with partial groups (tail_plan_sse2).
#pragma once

#include "rng_block_lanes.h"
#include "rng_block_scalar.h"

#include <cstdint>
#include <utility>

namespace rng_block_detail {

// Lanes 0-3 and 4-7 of one register.
template <class V> struct lanes_128 { typename V::vec lo, hi; };

// One step of register c in each lane.
template <class V, int c> inline typename V::vec step_128(typename V::vec z) {
    constexpr rng_register_step k = rng_registers[c];
    const typename V::vec b = V::template shr<k.shift>(V::vxor(V::template shl<k.q>(z), z));
    return V::vxor(V::template shl<k.s>(V::vand(z, V::set1(k.mask))), b);
}

template <class V> inline lanes_128<V> jump_128(const uint32_t (*entry)[16][lanes], uint32_t s) {
    const char* base = reinterpret_cast<const char*>(entry);
    const char* e = base + entry_offset(s, 0);
    lanes_128<V> v{V::load(e), V::load(e + 16)};
    for (int p = 1; p < 8; ++p) {
        e = base + entry_offset(s, p);
        v.lo = V::vxor(v.lo, V::load(e));
        v.hi = V::vxor(v.hi, V::load(e + 16));
    }
    return v;
}

// Writes lane j's four words w0[j], w1[j], w2[j], w3[j] to out + j * m, for
// the four lanes of the vectors (a 4 x 4 transpose), as Finish makes them.
template <class V, class Finish, class Vec>
inline void store_4x4_128(uint32_t* out, int32_t m, Vec w0, Vec w1, Vec w2, Vec w3) {
    const Vec t0 = V::lo32(w0, w1), t1 = V::hi32(w0, w1);
    const Vec t2 = V::lo32(w2, w3), t3 = V::hi32(w2, w3);
    V::storeu(out, V::template finish<Finish>(V::lo64(t0, t2)));
    V::storeu(out + m, V::template finish<Finish>(V::hi64(t0, t2)));
    V::storeu(out + 2 * m, V::template finish<Finish>(V::lo64(t1, t3)));
    V::storeu(out + 3 * m, V::template finish<Finish>(V::hi64(t1, t3)));
}

// A scan's lanes after a group: from the lanes' totals (lo: lanes 0-3, hi:
// 4-7) and the carry, the XOR of the carry and every lane before each lane
// (before.lo, before.hi); the carry becomes the XOR of all.
template <class V>
inline lanes_128<V> scan_carries_128(typename V::vec lo, typename V::vec hi, uint32_t& carry) {
    typename V::vec up_lo = V::vxor(lo, V::template up<1>(lo));
    up_lo = V::vxor(up_lo, V::template up<2>(up_lo));
    up_lo = V::vxor(up_lo, V::set1(carry));
    typename V::vec up_hi = V::vxor(hi, V::template up<1>(hi));
    up_hi = V::vxor(up_hi, V::template up<2>(up_hi));
    up_hi = V::vxor(up_hi, V::template broadcast<3>(up_lo));
    carry = V::last(up_hi);
    return {V::vxor(up_lo, lo), V::vxor(up_hi, hi)};
}

// Finishes a lane's m stored words, the running XOR of its segment, with the
// XOR of everything before the segment; for every lane j, segment out + j * m.
template <class V, int32_t m, rng_scan Scan>
__attribute__((always_inline)) inline void scan_lane_128(uint32_t* seg, typename V::vec before) {
    for (int32_t i = 0; i < m; i += 4)
        V::storeu(seg + i, V::template finish_scan<Scan>(V::vxor(V::loadu(seg + i), before)));
}
template <class V, int32_t m, rng_scan Scan, int... j>
__attribute__((always_inline)) inline void scan_lanes_128(uint32_t* out, lanes_128<V> before,
                                                          std::integer_sequence<int, j...>) {
    (scan_lane_128<V, m, Scan>(out + j * m,
                               V::template broadcast<(j & 3)>(j < 4 ? before.lo : before.hi)),
     ...);
}

template <class V> inline uint32_t lane_128(const lanes_128<V>& v, int32_t j) {
    alignas(16) uint32_t w[lanes];
    V::store(w, v.lo);
    V::store(w + 4, v.hi);
    return w[j];
}

// A partial group's registers (see partial_keep): the three registers'
// lanes just after the step that makes the last word kept.
template <class V> struct kept_128 {
    lanes_128<V> z1{}, z2{}, z3{};
    void at(int32_t step, int32_t keep_step, const lanes_128<V>& a, const lanes_128<V>& b,
            const lanes_128<V>& c) {
        if (step == keep_step) z1 = a, z2 = b, z3 = c;
    }
    void unpack(const partial_keep& k, uint32_t& s1, uint32_t& s2, uint32_t& s3) const {
        s1 = lane_128(z1, k.lane);
        s2 = lane_128(z2, k.lane);
        s3 = lane_128(z3, k.lane);
    }
};

// The three registers' lanes through a group of lanes of m steps: jumped
// from the registers, stepped together, and the registers at the end, after
// the group's last step or, for a partial group, after the word kept last.
template <class V, int32_t m, bool partial> struct group_lanes_128 {
    using vec = typename V::vec;
    lanes_128<V> z1, z2, z3;
    partial_keep kept_at;
    kept_128<V> kept;

    __attribute__((always_inline))
    group_lanes_128(uint32_t s1, uint32_t s2, uint32_t s3, int32_t keep)
        : z1(jump_128<V>(jump_map_of<m>.entry[0], s1)),
          z2(jump_128<V>(jump_map_of<m>.entry[1], s2)),
          z3(jump_128<V>(jump_map_of<m>.entry[2], s3)), kept_at(partial_keep_of(keep, m)) {}

    // Step `step` (from 1) of every lane: the words of lanes 0-3 and 4-7.
    __attribute__((always_inline)) void next(int32_t step, vec& lo, vec& hi) {
        z1 = {step_128<V, 0>(z1.lo), step_128<V, 0>(z1.hi)};
        z2 = {step_128<V, 1>(z2.lo), step_128<V, 1>(z2.hi)};
        z3 = {step_128<V, 2>(z3.lo), step_128<V, 2>(z3.hi)};
        if constexpr (partial) kept.at(step, kept_at.step, z1, z2, z3);
        lo = V::vxor(V::vxor(z1.lo, z2.lo), z3.lo);
        hi = V::vxor(V::vxor(z1.hi, z2.hi), z3.hi);
    }

    __attribute__((always_inline)) void end(uint32_t& s1, uint32_t& s2, uint32_t& s3) const {
        if constexpr (partial) {
            kept.unpack(kept_at, s1, s2, s3);
        } else {
            s1 = V::last(z1.hi);
            s2 = V::last(z2.hi);
            s3 = V::last(z3.hi);
        }
    }
};

// A group of 8 m words; a partial one (tail_plan) leaves the registers after
// keep of them rather than all.
template <class V, int32_t m, class Finish, bool partial = false>
__attribute__((always_inline)) inline void
group_128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, [[maybe_unused]] uint32_t& carry,
          [[maybe_unused]] int32_t keep = 0) {
    using vec = typename V::vec;
    group_lanes_128<V, m, partial> z(s1, s2, s3, keep);
    [[maybe_unused]] vec x_lo = V::zero(), x_hi = V::zero();
    for (int32_t k = 0; k < m; k += 4) {
        vec lo[4], hi[4];
        for (int q = 0; q < 4; ++q) {
            z.next(k + q + 1, lo[q], hi[q]);
            if constexpr (rng_scan<Finish>) {
                lo[q] = x_lo = V::vxor(x_lo, V::template term<Finish>(lo[q]));
                hi[q] = x_hi = V::vxor(x_hi, V::template term<Finish>(hi[q]));
            }
        }
        store_4x4_128<V, stored_by<Finish>>(out + k, m, lo[0], lo[1], lo[2], lo[3]);
        store_4x4_128<V, stored_by<Finish>>(out + 4 * m + k, m, hi[0], hi[1], hi[2], hi[3]);
    }
    if constexpr (rng_scan<Finish>)
        scan_lanes_128<V, m, Finish>(out, scan_carries_128<V>(x_lo, x_hi, carry),
                                     std::make_integer_sequence<int, lanes>{});
    z.end(s1, s2, s3);
}

// The group of 16 words (m of 2): lane j's two words go to out[2j, 2j + 2),
// so the transpose is an interleave of the two steps.
template <class V, class Finish, bool partial = false>
__attribute__((always_inline)) inline void
short_group_128(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out,
                [[maybe_unused]] uint32_t& carry, [[maybe_unused]] int32_t keep = 0) {
    using vec = typename V::vec;
    constexpr int32_t m = 2;
    group_lanes_128<V, m, partial> z(s1, s2, s3, keep);
    vec lo[m], hi[m];
    for (int q = 0; q < m; ++q) {
        z.next(q + 1, lo[q], hi[q]);
        if constexpr (rng_scan<Finish>) {
            lo[q] = V::vxor(V::template term<Finish>(lo[q]), q ? lo[0] : V::zero());
            hi[q] = V::vxor(V::template term<Finish>(hi[q]), q ? hi[0] : V::zero());
        }
    }
    if constexpr (rng_scan<Finish>) {
        const lanes_128<V> before = scan_carries_128<V>(lo[1], hi[1], carry);
        for (int q = 0; q < m; ++q) {
            lo[q] = V::template finish_scan<Finish>(V::vxor(lo[q], before.lo));
            hi[q] = V::template finish_scan<Finish>(V::vxor(hi[q], before.hi));
        }
    }
    const vec w[4] = {V::lo32(lo[0], lo[1]), V::hi32(lo[0], lo[1]), V::lo32(hi[0], hi[1]),
                      V::hi32(hi[0], hi[1])};
    for (int v = 0; v < 4; ++v)
        V::storeu(out + 4 * v, V::template finish<stored_by<Finish>>(w[v]));
    z.end(s1, s2, s3);
}

// A draw of n words in groups, then single steps, then, where the body has
// partial tails and the plan says so, one partial group into a scratch block.
template <class V, class Finish>
[[gnu::noinline]] inline packed_registers
draw_groups_128(uint32_t a, uint32_t b, uint32_t c, uint32_t carry, uint32_t* out, int32_t n) {
    [[maybe_unused]] partial_group tail{0, 0};
    if constexpr (V::partial_tails) {
        tail = partial_group_of<Finish>(tail_plan_sse2, n);
        n -= tail.words;
    }
    for (; n >= 256; n -= 256, out += 256)
        group_128<V, 32, Finish>(a, b, c, out, carry);
    if (n >= 128) group_128<V, 16, Finish>(a, b, c, out, carry), n -= 128, out += 128;
    if (n >= 64) group_128<V, 8, Finish>(a, b, c, out, carry), n -= 64, out += 64;
    if (n >= 32) group_128<V, 4, Finish>(a, b, c, out, carry), n -= 32, out += 32;
    if (n >= rng_short_group_min)
        short_group_128<V, Finish>(a, b, c, out, carry), n -= 16, out += 16;
    steps<Finish>(a, b, c, carry, out, n);
    if constexpr (V::partial_tails) {
        if (tail.words) {
            alignas(16) uint32_t scratch[rng_block_max];
            switch (tail.bits) {
            case 4:
                short_group_128<V, Finish, true>(a, b, c, scratch, carry, tail.words);
                break;
            case 5:
                group_128<V, 4, Finish, true>(a, b, c, scratch, carry, tail.words);
                break;
            case 6:
                group_128<V, 8, Finish, true>(a, b, c, scratch, carry, tail.words);
                break;
            case 7:
                group_128<V, 16, Finish, true>(a, b, c, scratch, carry, tail.words);
                break;
            default:
                group_128<V, 32, Finish, true>(a, b, c, scratch, carry, tail.words);
                break;
            }
            copy_words(out, scratch, tail.words);
        }
    }
    return pack<Finish>(a, b, c, carry);
}

} // namespace rng_block_detail
