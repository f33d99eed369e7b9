// vx.lfnoise2~: a smooth random curve. Each segment is a parabola from the
// midpoint of the last two draws to the midpoint of the next pair, starting
// with the slope the previous segment ended with; segments last at least two
// samples.
#include "lfnoise/lfnoise_host.h"
#include "lfnoise/segments.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/rng/rng.h"

namespace {

struct quadratic_noise_object {
    t_pxobject ob;         // host header
    segment_clock clock;   // frequency, its inlet, rate, samples left of the segment
    float level;           // the value being output
    float slope;           // added to level after each sample
    float curve;           // added to slope after each sample
    float next_value;      // the latest draw
    float next_midpoint;   // where the current segment ends
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* lfnoise2_new(double freq) {
    auto* x = lfnoise_instance_new<quadratic_noise_object>(external_class, freq);
    if (!x) return nullptr;
    x->slope = 0;
    x->curve = 0; // set by the first segment start before it is used
    // The value before the first draw counts as 0.
    x->next_value = rng_bipolar(x->rng);
    x->next_midpoint = r(double(x->next_value) * 0.5);
    return x;
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples. A segment starts exactly at the midpoint it
// was aimed at, dropping the rounding error accumulated on the way; its curve
// brings level to the next midpoint after L samples from the slope carried
// over. The frequency is read before the first output sample is written.
template <class Sample>
void lfnoise2_loop(quadratic_noise_object* x, const Sample* in, Sample* out, int32_t n) {
    const float freq = lfnoise_vector_start(x, in);
    const int32_t length = segment_length(x->clock.sample_rate, freq, 2);
    int32_t counter = x->clock.counter;
    float level = x->level, slope = x->slope, curve = x->curve;
    float next_value = x->next_value, next_midpoint = x->next_midpoint;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    int32_t remaining = n;
    while (remaining > 0) {
        if (counter <= 0) {
            const float value = next_value;
            next_value = rng_bipolar_of(rng_step(s1, s2, s3));
            level = next_midpoint;
            next_midpoint = r((double(next_value) + double(value)) * 0.5);
            counter = length;
            const double l = double(float(counter));
            curve = r(2.0 * ((double(next_midpoint) - double(level)) - l * double(slope)) /
                      (l * l + l));
        }
        const int32_t run = remaining < counter ? remaining : counter;
        for (int32_t i = 0; i < run; ++i) {
            out[i] = Sample(level);
            slope = slope + curve;
            level = level + slope;
        }
        out += run;
        remaining -= run;
        counter -= run;
    }
    x->clock.counter = counter;
    x->level = level;
    x->slope = slope;
    x->curve = curve;
    x->next_value = next_value;
    x->next_midpoint = next_midpoint;
    x->rng = {s1, s2, s3};
}

using lfnoise2_routines = dsp_routines<lfnoise_layout, lfnoise2_loop<float>, lfnoise2_loop<double>,
                                       lfnoise_prepare<quadratic_noise_object>>;

} // namespace

VX_MAIN {
    external_class =
        lfnoise_class_register<lfnoise2_routines, lfnoise_texts>("vx.lfnoise2~", lfnoise2_new);
}
