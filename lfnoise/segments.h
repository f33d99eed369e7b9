// What the low-frequency noise objects share: the frequency of a vector and
// the length of a segment. Pure: no records, no globals and no host calls, so
// tests include it as the plug-ins do.
#pragma once

#include "core/external/numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Frequencies at or below this (and NaN) count as this; bits 0x3A83126F.
constexpr float lfnoise_min_freq = 0.001f;

constexpr const char* lfnoise_inlet_text = "(signal/float) set freq";

// Creation frequency: the argument if it is above 0, else 500 Hz.
inline float lfnoise_creation_freq(double arg) {
    return arg > 0 ? float(arg) : 500.0f;
}

// One period of the frequency in samples at `rate`, truncated and raised to
// `minimum`. A quotient too large for 32 bits gives the largest count, a NaN
// quotient the minimum.
inline int32_t lfnoise_length_at(double rate, float freq, int32_t minimum) {
    const float f = freq > lfnoise_min_freq ? freq : lfnoise_min_freq;
    const double quotient = rate / double(f);
    if (std::isnan(quotient)) return minimum;
    const int32_t length = saturate_trunc<int32_t>(quotient);
    return length < minimum ? minimum : length;
}

// Samples until the next random value: one period of `freq`, truncated.
inline int32_t segment_length(float sample_rate, float freq, int32_t minimum) {
    return lfnoise_length_at(double(sample_rate), freq, minimum);
}

// The same from the sample rate truncated toward zero to a whole number
// first. A float of magnitude 2^23 or more is whole already; below that the
// conversion to int32_t is exact and in range (and needs no library call).
inline int32_t segment_length_whole_rate(float sample_rate, float freq, int32_t minimum) {
    const double whole =
        std::fabs(sample_rate) < 8388608.0f ? double(int32_t(sample_rate)) : double(sample_rate);
    return lfnoise_length_at(whole, freq, minimum);
}

// The frequency for a whole vector: its first input sample while a signal is
// connected, else the one that messages set. Read before any output is
// written, as the output may share the input's memory.
template <class Sample>
inline float vector_frequency(const Sample* in, int16_t connected, float freq) {
    return connected ? float(in[0]) : freq;
}
