// What the four low-frequency noise objects share over their records (each
// has freq, freq_connected, sample_rate, counter, rng and pending_seed): the
// start of their new routines, what their dsp methods read from the chain,
// and the float message.
#pragma once

#include "core/external/dsp_methods.h"
#include "core/external/numeric.h"
#include "core/rng/instance_seed.h"
#include "lfnoise/segments.h"

namespace {

// The chains of all four: the frequency's signal inlet, whose record gives
// the rate; n from the outlet's; an empty vector leaves the loop out.
constexpr dsp_layout lfnoise_layout{.inlets = 1, .rate = chain_record::first, .skip_empty = true};

// The start of the four new routines: the instance with its frequency inlet,
// its generator seeded from the library's stream, the creation frequency,
// no signal connected, a segment starting at the first sample and the
// host's rate; null, with no seed used, when there is no memory for it.
template <class Object> Object* lfnoise_instance_new(t_class* c, double freq) {
    auto* x = new_signal_object<Object>(c, 1);
    if (!x) return nullptr;
    rng_init(x->rng, instance_seed_next());
    x->freq = lfnoise_creation_freq(freq);
    x->freq_connected = 0;
    x->counter = 0;
    x->sample_rate = sys_getsr();
    x->pending_seed = 0;
    return x;
}

template <class Object> void lfnoise_prepare(Object* x, const short* count, float sample_rate) {
    x->sample_rate = sample_rate;
    x->freq_connected = count[0];
}

// Sets the frequency and nothing else; it applies from the next segment on.
template <class Object> void lfnoise_float(Object* x, double freq) {
    x->freq = r(freq);
}

} // namespace
