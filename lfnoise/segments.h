// What the low-frequency noise objects share: the frequency of a vector and
// the length of a segment. Pure: no records, no globals and no host calls, so
// tests include it as the plug-ins do.
#pragma once

#include "core/external/numeric.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"

#include <cmath>
#include <cstdint>
#include <limits>

// What the four keep of their segments: the frequency and whether a signal
// gives it, the rate, and the samples left of the segment in progress.
struct segment_clock {
    float freq;             // Hz, from the argument and float messages
    int16_t freq_connected; // nonzero while a signal is connected
    float sample_rate;      // Hz
    int32_t counter;        // samples left in the current segment
};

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

// Held values (lfnoise0, lfclipnoise): one vector of n > 0 samples of values
// held for `length` samples each, value_of(draw) for the draw at each segment
// start. A segment keeps the length it started with and runs across vectors;
// counter holds the samples left of it and level the value being output.
template <float (*value_of)(uint32_t), class Sample>
void hold_values(int32_t& counter_ref, float& level_ref, rng_state& rng, int32_t length,
                 Sample* out, int32_t n) {
    int32_t counter = counter_ref;
    float level = level_ref;
    uint32_t s1 = rng.s1, s2 = rng.s2, s3 = rng.s3;
    int32_t remaining = n;
    while (remaining > 0) {
        if (counter <= 0 && length == 1) {
            // A new value at every sample to the end of the vector: the draws
            // come in chunks, each converted as it stands.
            uint32_t words[rng_block_max];
            while (remaining > 0) {
                const int32_t chunk = remaining < rng_block_max ? remaining : rng_block_max;
                rng_draw(s1, s2, s3, words, chunk);
                for (int32_t i = 0; i < chunk; ++i)
                    out[i] = Sample(value_of(words[i]));
                level = value_of(words[chunk - 1]);
                out += chunk;
                remaining -= chunk;
            }
            break; // counter stays 0: the next sample starts a segment
        }
        if (counter <= 0) {
            counter = length;
            level = value_of(rng_step(s1, s2, s3));
        }
        const int32_t run = remaining < counter ? remaining : counter;
        for (int32_t i = 0; i < run; ++i)
            out[i] = Sample(level);
        out += run;
        remaining -= run;
        counter -= run;
    }
    counter_ref = counter;
    level_ref = level;
    rng = {s1, s2, s3};
}
