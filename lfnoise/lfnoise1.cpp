// vx.lfnoise1~: straight ramps from one random value in [-1, 1) to the next,
// one per period of the frequency.
#include "lfnoise/lfnoise_host.h"
#include "lfnoise/segments.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/rng/rng.h"

namespace {

struct linear_noise_object {
    t_pxobject ob;         // host header
    segment_clock clock;   // frequency, its inlet, rate, samples left of the segment
    float level;           // the value being output
    float slope;           // added to level after each sample
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* lfnoise1_new(double freq) {
    auto* x = lfnoise_instance_new<linear_noise_object>(external_class, freq);
    if (!x) return nullptr;
    x->level = rng_bipolar(x->rng); // the first ramp starts here
    x->slope = 0;
    return x;
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples. Each segment aims at a new draw from the
// level reached so far, so rounding errors do not build up over segments.
// The frequency is read before the first output sample is written.
template <class Sample>
void lfnoise1_loop(linear_noise_object* x, const Sample* in, Sample* out, int32_t n) {
    const float freq = lfnoise_vector_start(x, in);
    const int32_t length = segment_length(x->clock.sample_rate, freq, 1);
    int32_t counter = x->clock.counter;
    float level = x->level, slope = x->slope;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    int32_t remaining = n;
    while (remaining > 0) {
        if (counter <= 0) {
            counter = length;
            const float next = rng_bipolar_of(rng_step(s1, s2, s3));
            const double rise = double(next) - double(level);
            slope = r(counter == 1 ? rise : rise / double(counter)); // x / 1 is x
        }
        const int32_t run = remaining < counter ? remaining : counter;
        for (int32_t i = 0; i < run; ++i) {
            out[i] = Sample(level);
            level = level + slope;
        }
        out += run;
        remaining -= run;
        counter -= run;
    }
    x->clock.counter = counter;
    x->level = level;
    x->slope = slope;
    x->rng = {s1, s2, s3};
}

using lfnoise1_routines = dsp_routines<lfnoise_layout, lfnoise1_loop<float>, lfnoise1_loop<double>,
                                       lfnoise_prepare<linear_noise_object>>;

} // namespace

VX_MAIN {
    external_class =
        lfnoise_class_register<lfnoise1_routines, lfnoise_texts>("vx.lfnoise1~", lfnoise1_new);
}
