// The pure sample arithmetic of the signal utilities: the mantissa mask word
// and the range scaler's gain and offset. No records, no globals and no host
// calls.
#pragma once

#include "core/external/numeric.h"

#include <cmath>
#include <cstdint>

// All ones shifted left by 23 - precision, the count taken modulo 32. The
// arithmetic is unsigned so that no precision overflows or over-shifts.
constexpr uint32_t mantissa_mask_of(int32_t precision) {
    return 0xFFFFFFFFu << ((23u - static_cast<uint32_t>(precision)) & 31u);
}

// Gain and offset of the range scaler, each rounded to float: bipolar input
// maps its midpoint 0 to the midpoint of the range, unipolar input maps 0 to
// low. So that finite settings and a finite input never give an infinity or
// NaN: infinite bounds count as the largest float of their sign; a unipolar
// gain beyond the float range (low and high of opposite signs near the
// float limits) stays the exact difference in double instead of becoming
// an infinity (the bipolar gain and offset, halves and midpoints, always
// fit); and each result beyond the float range saturates (range_sample).
// A NaN bound has no mapping: the caller outputs 0 instead (range_silent).
struct range_map {
    double gain, offset;
};

inline bool range_silent(float low, float high) {
    return low != low || high != high;
}

inline range_map range_map_of(float low, float high, char mode) {
    const float lo = saturate_float(low), hi = saturate_float(high);
    const double span = double(hi) - double(lo);
    if (mode == 0) {
        const float gain = r(span * 0.5);
        return {gain, r(double(gain) + double(lo))};
    }
    const float gain = r(span);
    return {std::isinf(gain) ? span : double(gain), lo};
}

// One scaled sample: in double, rounded once; beyond the float range it is
// the largest float of its sign. A NaN input stays NaN, and so does an
// infinite one when the gain is 0.
inline float range_sample(float in, range_map m) {
    return saturate_float(double(in) * m.gain + m.offset);
}

// A vector of scaled samples, in[i] to out[i] (either may be the other).
// The vector bodies compile this same loop for their instruction sets.
template <class Sample>
inline void range_samples(const Sample* in, Sample* out, int32_t n, range_map m) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = Sample(range_sample(float(in[i]), m));
}
