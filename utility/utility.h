// Instance records of the signal utilities and their pure sample arithmetic:
// the mantissa mask word and the range scaler's gain and offset. No globals
// and no host calls, so the tests include this header as it stands.
#pragma once

#include "core/external/host_api.h"
#include "core/external/numeric.h"

#include <cstdint>

struct mantissa_mask_object {
    t_pxobject ob;     // host header
    int32_t precision; // mantissa bits kept, meaningful from 0 to 23
};

struct range_object {
    t_pxobject ob; // host header
    char mode;     // 0: input bipolar; nonzero: input unipolar
    float high;    // output for the top of the input range
    float low;     // output for the bottom of the input range
};

// All ones shifted left by 23 - precision, the count taken modulo 32. The
// arithmetic is unsigned so that no precision overflows or over-shifts.
constexpr uint32_t mantissa_mask_of(int32_t precision) {
    return 0xFFFFFFFFu << ((23u - static_cast<uint32_t>(precision)) & 31u);
}

// Gain and offset of the range scaler, each rounded to float: bipolar input
// maps its midpoint 0 to the midpoint of the range, unipolar input maps 0 to
// low.
struct range_map {
    float gain, offset;
};

inline range_map range_map_of(float low, float high, char mode) {
    const double span = double(high) - double(low);
    if (mode == 0) {
        const float gain = r(span * 0.5);
        return {gain, r(double(gain) + double(low))};
    }
    return {r(span), low};
}

// One scaled sample: in double, rounded once.
inline float range_sample(float in, range_map m) {
    return r(double(in) * double(m.gain) + double(m.offset));
}
