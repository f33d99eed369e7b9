// Numeric helpers shared by the externals.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

// Rounds a double to the nearest 32-bit float at this point of a formula.
constexpr float r(double x) {
    return static_cast<float>(x);
}

// Truncates toward zero into the range of I; values beyond it saturate at its
// bounds and NaN gives 0, where a plain conversion would be undefined.
template <class I> constexpr I saturate_trunc(double v) {
    if (v != v) return 0;
    if (v >= double(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    if (v <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    return I(v);
}

constexpr uint32_t float_bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
constexpr float bits_float(uint32_t u) {
    return std::bit_cast<float>(u);
}

// Writes v to out[0, k) for an output with `room` >= k samples left. Stores
// go in blocks of eight and four samples and may run on past k, never past
// `room`; the caller writes those samples again next. So a run of equal
// samples costs whole-block stores and no per-sample tail.
inline void fill_run(float* out, int32_t k, int32_t room, float v) {
    int32_t i = 0;
    if (k < 4) { // short runs (high frequencies): plain stores
        for (; i < k; ++i)
            out[i] = v;
        return;
    }
    const float block[4] = {v, v, v, v}; // copied as one 16-byte store
    for (const int32_t stop = k < room - 7 ? k : room - 7; i < stop; i += 8) {
        std::memcpy(out + i, block, sizeof block);
        std::memcpy(out + i + 4, block, sizeof block);
    }
    for (const int32_t stop = k < room - 3 ? k : room - 3; i < stop; i += 4)
        std::memcpy(out + i, block, sizeof block);
    for (; i < k; ++i)
        out[i] = v;
}
