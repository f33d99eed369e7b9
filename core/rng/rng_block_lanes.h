// What the vector bodies of the block draw share: the jump maps that start
// the eight lanes of a group, the plans of the draws' tails, and the packing
// of the registers across a body's call. Included by rng_block.h.
#pragma once

#include "rng.h"

#include <cstdint>
#include <type_traits>

namespace rng_block_detail {

constexpr int lanes = 8;

// The jumps of lanes 0 to 7 by 0, m, 2m, ... 7m steps, for each register, as
// nibble tables: the jumped state of lane j is the XOR over the eight nibbles
// p of s of entry[register][p][nibble p of s][j].
struct jump_map {
    alignas(32) uint32_t entry[3][8][16][lanes];
};

// The tables of register c for lanes of m steps.
template <int c> constexpr void fill_jump_map(jump_map& map, int32_t m) {
    // column[b][j]: the jump of lane j applied to bit b alone.
    uint32_t column[32][lanes] = {};
    for (int b = 0; b < 32; ++b) {
        uint32_t x = 1u << b;
        for (int j = 0; j < lanes; ++j) {
            column[b][j] = x;
            for (int32_t k = 0; k < m; ++k)
                x = rng_step_register<c>(x);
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

constexpr jump_map make_jump_map(int32_t m) {
    jump_map map{};
    fill_jump_map<0>(map, m);
    fill_jump_map<1>(map, m);
    fill_jump_map<2>(map, m);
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

// What a group stores as it steps: for a scan, the lanes' running XORs,
// finished afterwards; otherwise the finished words.
template <class Finish>
using stored_by = std::conditional_t<rng_scan<Finish>, rng_raw_words, Finish>;

// Tails: the words of a draw below its last whole group of 16. Single steps
// cost about 1.05 ns a word (a chain of dependent shifts per register); a
// group of 8 m words about c0 + c1 * 8 m, whatever its length beyond that.
// So a draw whose words end short of a group can be cheaper drawn as its
// whole groups and then one more, partial group (into a scratch block, the
// words kept copied out): for 63 words a group of 64 rather than groups of
// 32 and 16 and 15 single steps. A partial group leaves the registers
// after the words kept: lane (keep - 1) / m just after its step
// (keep - 1) % m + 1, which the group keeps as it steps.
struct partial_keep {
    int32_t lane, step;
};
constexpr partial_keep partial_keep_of(int32_t keep, int32_t m) {
    return keep > 0 ? partial_keep{(keep - 1) / m, (keep - 1) % m + 1} : partial_keep{0, 0};
}

// Copies a partial group's words kept out of its scratch block. The empty
// asm keeps the compiler from making the loop a call of memcpy, which the
// plug-ins do not import on every target (macOS).
// With SSE2, four words at a time, as the groups stored them.
inline void copy_words(uint32_t* to, const uint32_t* from, int32_t n) {
    int32_t i = 0;
#if VX_RNG_HAVE_SSE2
    const int32_t whole = n & ~3;
    for (; i < whole; i += 4) {
        __asm__("" : "+r"(to));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
#endif
    for (; i < n; ++i) {
        __asm__("" : "+r"(to));
        to[i] = from[i];
    }
}

// The costs of a body in ns (AMD EPYC, Zen 5: floor_short_draw* and
// floor_block_generator*): a group's own and per word, a single step, a
// word copied out of the scratch block, and the call into the body that a
// draw of fewer than 16 words otherwise goes without.
struct tail_costs {
    double group, word, single, copy, call;
};
constexpr tail_costs tail_costs_avx2{5.8, 0.26, 1.05, 0.06, 1.0};
constexpr tail_costs tail_costs_sse2{8.0, 0.43, 1.05, 0.06, 1.0};

// For each count r of words below 256 (what the groups of 256 leave), the
// size 2^p of the partial group that ends the draw (p from 4 to 8), or 0
// where whole groups and single steps cost least. The words of r above the
// partial group's size go in whole groups, as before.
struct tail_plan {
    int8_t bits[rng_block_max];
};
constexpr double whole_groups_cost(const tail_costs& c, int32_t words) {
    double t = 0;
    for (int32_t b = 4; b < 8; ++b)
        if (words & (1 << b)) t += c.group + c.word * double(1 << b);
    return t;
}
constexpr tail_plan make_tail_plan(const tail_costs& c) {
    tail_plan plan{};
    for (int32_t r = 1; r < rng_block_max; ++r) {
        if (r % 16 == 0) continue;
        const double call = r < 16 ? c.call : 0.0;
        double best = whole_groups_cost(c, r & ~15) + c.single * double(r & 15);
        for (int32_t p = 4; p <= 8; ++p) {
            const int32_t rest = r & ((1 << p) - 1);
            if (rest == 0) continue;
            const double t = whole_groups_cost(c, r & ~((1 << p) - 1)) + call + c.group +
                             c.word * double(1 << p) + c.copy * double(rest);
            if (t < best) best = t, plan.bits[r] = int8_t(p);
        }
    }
    return plan;
}
inline constexpr tail_plan tail_plan_avx2 = make_tail_plan(tail_costs_avx2);
inline constexpr tail_plan tail_plan_sse2 = make_tail_plan(tail_costs_sse2);

// The partial group that a body with `plan` ends a draw of n words with:
// its size 2^bits and the words kept of it (both 0: none). Scans keep
// single steps for their tails.
struct partial_group {
    int32_t bits, words;
};
template <class Finish> constexpr partial_group partial_group_of(const tail_plan& plan, int32_t n) {
    if constexpr (rng_scan<Finish>) {
        return {0, 0};
    } else {
        const int32_t r = n % rng_block_max, p = plan.bits[r];
        return p ? partial_group{p, r & ((1 << p) - 1)} : partial_group{0, 0};
    }
}

// The fewest words in all that some vector body draws with a partial group
// (fewer go in single steps, without a call).
constexpr int32_t shortest_partial_draw() {
    for (int32_t n = 1; n < rng_short_group_min; ++n)
        if (tail_plan_avx2.bits[n] || tail_plan_sse2.bits[n]) return n;
    return rng_short_group_min;
}

// The vector bodies split n into groups of 8 * m words, longest first, then
// single steps. Only the longest group repeats; each of the others is needed
// once at most. The registers go in as three arguments and come back packed
// in two 64-bit words, so that they stay in machine registers across the
// call: through memory (references, or a structure of three words, which
// compilers assemble in memory) each call waits for the last one's stores.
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

} // namespace rng_block_detail
