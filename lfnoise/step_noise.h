// Step noise: a random value held for one segment, then replaced. The two
// plug-ins that include this differ only in the conversion of each draw, in
// how the segment length treats the sample rate, and in their outlet text.
#pragma once

#include "lfnoise/lfnoise.h"

struct step_noise_object {
    t_pxobject ob;          // host header
    float freq;             // Hz, from the argument and float messages
    int16_t freq_connected; // nonzero while a signal is connected
    float level;            // the value being output
    float sample_rate;      // Hz
    int32_t counter;        // samples left in the current segment
    rng_state rng;          // the instance's generator
};

namespace {

void* step_noise_new(double freq) {
    auto* x = lfnoise_alloc<step_noise_object>(freq);
    if (!x) return nullptr;
    x->level = 0;
    outlet_new(x, "signal");
    return x;
}

// The float and dsp methods are lfnoise_float and lfnoise_dsp.

// `convert` turns one raw draw into the held value; `length` is the segment
// length rule of the class.
template <float (*convert)(uint32_t), int32_t (*length)(float, float, int32_t)>
t_int* step_noise_perform(t_int* w) {
    auto* x = reinterpret_cast<step_noise_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (object_disabled(x->ob) || n <= 0) return w + 5;
    const float freq = vector_frequency(in, x->freq_connected, x->freq);
    const float sample_rate = x->sample_rate;
    float level = x->level;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    x->counter = segment_loop(
        x->counter, out, n,
        [&] {
            level = convert(rng_step(s1, s2, s3));
            return length(sample_rate, freq, 1);
        },
        [&](float* o, int32_t k, int32_t) { fill_run(o, k, level); });
    x->level = level;
    x->rng = {s1, s2, s3};
    return w + 5;
}

} // namespace
