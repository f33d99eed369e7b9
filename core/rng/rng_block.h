// Block draw: n successive generator outputs in one call, leaving the
// registers where n single steps would.
#pragma once

#include "rng.h"

#include <cstdint>

// Largest block a perform routine draws at once; it keeps a stack array of
// this many words and loops over longer vectors.
constexpr int32_t rng_block_max = 256;

// Writes the next n outputs of (s1, s2, s3) to out[0, n) and advances the
// registers by n steps.
inline void rng_draw(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = rng_step(s1, s2, s3);
}
