// The Linux C library's rand() sequence, for targets whose C library has
// another one (the browser binding): the breakpoint oscillators seed from
// rand(), so their renders agree only with the same sequence.
//
// The generator is additive lagged Fibonacci: r[i] = r[i-3] + r[i-31]
// (mod 2^32), each output r[i] >> 1. Seeding sets r[0] to the seed (0 is
// taken as 1), r[1..30] by r[i] = 16807 * r[i-1] mod (2^31 - 1), r[31..33]
// repeat r[0..2], and the first 310 outputs are discarded. Without a seed
// the sequence is that of seed 1 (first value 1804289383).
#pragma once

#include <cstdint>

struct c_rand_state {
    uint32_t r[34]; // the last 34 words, r[i % 34]
    uint32_t i;     // index of the next word
};

inline void c_rand_seed(c_rand_state& s, uint32_t seed) {
    const int64_t m = 2147483647;
    int32_t word = int32_t(seed == 0 ? 1 : seed);
    s.r[0] = uint32_t(word);
    for (int k = 1; k < 31; ++k) {
        int64_t v = (16807 * int64_t(word)) % m;
        if (v < 0) v += m;
        word = int32_t(v);
        s.r[k] = uint32_t(word);
    }
    for (int k = 31; k < 34; ++k)
        s.r[k] = s.r[k - 31];
    s.i = 34;
    for (int k = 0; k < 310; ++k) {
        s.r[s.i % 34] = s.r[(s.i - 31) % 34] + s.r[(s.i - 3) % 34];
        ++s.i;
        if (s.i == 34 * 1024) s.i = 34; // keeps the index small; the same slots
    }
}

// The next value, in [0, 2^31).
inline int c_rand_next(c_rand_state& s) {
    const uint32_t w = s.r[(s.i - 31) % 34] + s.r[(s.i - 3) % 34];
    s.r[s.i % 34] = w;
    if (++s.i == 34 * 1024) s.i = 34;
    return int(w >> 1);
}
