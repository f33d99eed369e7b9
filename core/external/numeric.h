// Numeric helpers shared by the externals.
#pragma once

#include <bit>
#include <cstdint>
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

// Rounds a double to float like r(), except that a result beyond the float
// range becomes the largest float of its sign instead of an infinity. NaN
// stays NaN. An infinity's bit pattern is one above that of the largest
// float of its sign, so the step back is an integer subtraction, which
// loops vectorize.
constexpr float saturate_float(double x) {
    const uint32_t u = float_bits(r(x));
    return bits_float(u - ((u & 0x7FFFFFFFu) == 0x7F800000u ? 1u : 0u));
}
