// Numeric helpers shared by the externals.
#pragma once

#include <bit>
#include <cstdint>

// Rounds a double to the nearest 32-bit float at this point of a formula.
constexpr float r(double x) {
    return static_cast<float>(x);
}

constexpr uint32_t float_bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
constexpr float bits_float(uint32_t u) {
    return std::bit_cast<float>(u);
}
