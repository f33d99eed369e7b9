// The pure arithmetic of the chaotic generators' perform routines: the
// logistic map's creation-argument rule and period, one crackle step, and the
// oscillator's fold. No records, no globals and no host calls.
#pragma once

#include "core/external/numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>

// A logistic creation argument is taken when its integer part has nonzero low
// 16 bits, i.e. is not a multiple of 65536. Decided on the exact integer part
// with fmod rather than by converting to an integer type, so a huge, infinite
// or NaN value is well defined: infinities and NaN are never taken, and every
// float of magnitude 2^39 or more is a multiple of 65536 anyway.
inline bool logistic_arg_taken(float v) {
    return std::isfinite(v) && std::fmod(std::trunc(double(v)), 65536.0) != 0.0;
}

// Samples per iteration of the map: sample_rate / max(freq, 0.001f) in double,
// truncated, at least 1. A quotient beyond the 32-bit range (a tiny frequency
// at a very high rate) saturates; so does a NaN quotient (a rate that is NaN,
// or infinite over an infinite frequency), rather than giving 0.
inline int32_t logistic_period(float sample_rate, float freq) {
    const float divisor = freq > 0.001f ? freq : 0.001f;
    const double q = double(sample_rate) / double(divisor);
    if (std::isnan(q)) return INT32_MAX;
    const int32_t period = saturate_trunc<int32_t>(q);
    return period < 1 ? 1 : period;
}

// The crackle parameter limited to [0, 2]; NaN counts as below the range and
// gives 0, the parameter of a box created without argument.
inline float crackle_limit(float p) {
    if (!(p >= 0.0f)) return 0.0f;
    return p > 2.0f ? 2.0f : p;
}

// One crackle output from the parameter and the two previous outputs.
inline float crackle_next(float p, float y1, float y2) {
    return r(std::fabs(((double(p) * double(y1)) - double(y2)) - double(0.05f)));
}

// pow(base, exponent) in double for a base that is a float, with the
// exponents the oscillator is mostly given worked out directly: 2 as the
// square (exact: a float's square fits a double, so pow's result is the same
// number), 1 as the base and 0 as 1, which is what pow gives for every base,
// NaN included (a NaN base gives a NaN either way). Others go to pow.
inline double weaklynonlinear_power(float base, float exponent) {
    const double b = base;
    if (exponent == 2.0f) return b * b;
    if (exponent == 1.0f) return b;
    if (exponent == 0.0f) return 1.0;
    return std::pow(b, double(exponent));
}

// Reflects a position outside [-1, 1] back into it, with period 4; exactly
// 1 and -1 stay. Beyond the bounds the sample is |((x - 1) mod 4) - 2| - 1
// in double, rounded to a float. With r = (x - 1) minus its nearest multiple
// of 4, r in [-2, 2], that is 1 - |r|; every step is exact (x - 1 and r are
// multiples of x's float spacing, r and 1 - |r| at most 2 in magnitude), so
// the float is the same as from the remainder by fmod. The nearest multiple
// comes from adding and subtracting 1.5 * 2^54, whose spacing is 4, in the
// default rounding (to nearest). From 2^53 up, x - 1 rounds to x itself, a
// multiple of 4, which folds to 1; an infinite position gives NaN.
inline float weaklynonlinear_fold(float x) {
    if (!(x > 1.0f || x < -1.0f)) return x;
    const double m = double(x) - 1.0;
    if (__builtin_expect(!(std::fabs(m) < 0x1p53), 0))
        return std::isinf(m) ? std::numeric_limits<float>::quiet_NaN() : 1.0f;
    const double nearest4 = (m + 0x1.8p54) - 0x1.8p54;
    return r(1.0 - std::fabs(m - nearest4));
}

// Writes 0 over a vector from its first sample that is not finite. A
// generator whose state stops being finite stays so for the rest of the
// vector, so this silences exactly the samples that would not be finite.
template <class Sample> void silence_from_nonfinite(Sample* out, int32_t n) {
    int32_t i = 0;
    while (i < n && std::isfinite(out[i]))
        ++i;
    for (; i < n; ++i)
        out[i] = Sample(0);
}
