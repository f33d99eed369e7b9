// vx.lfnoise0~: a random value, uniform in [-1, 1), held for one period of
// the frequency and then replaced.
#include "lfnoise/lfnoise_host.h"
#include "lfnoise/segments.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/rng/rng.h"

namespace {

struct step_noise_object {
    t_pxobject ob;         // host header
    segment_clock clock;   // frequency, its inlet, rate, samples left of the segment
    float level;           // the value being output
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* lfnoise0_new(double freq) {
    // The level is never output: the first sample starts a segment.
    return lfnoise_instance_new<step_noise_object>(external_class, freq);
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples, each segment's value uniform in [-1, 1). The
// frequency, and so the length of any segment starting in this vector, is
// read before the first output sample is written.
template <class Sample>
void lfnoise0_loop(step_noise_object* x, const Sample* in, Sample* out, int32_t n) {
    const float freq = lfnoise_vector_start(x, in);
    const int32_t length = segment_length(x->clock.sample_rate, freq, 1);
    hold_values<rng_bipolar_of>(x->clock.counter, x->level, x->rng, length, out, n);
}

using lfnoise0_routines = dsp_routines<lfnoise_layout, lfnoise0_loop<float>, lfnoise0_loop<double>,
                                       lfnoise_prepare<step_noise_object>>;

} // namespace

VX_MAIN {
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class =
        lfnoise_class_register<lfnoise0_routines, lfnoise_texts>("vx.lfnoise0~", lfnoise0_new);
}
