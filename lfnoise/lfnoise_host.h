// What the four low-frequency noise objects share over their records (each
// has clock, level, rng and pending_seed): the start of their new routines,
// what their dsp methods read from the chain, the float message and their
// registration.
#pragma once

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"
#include "lfnoise/segments.h"

namespace {

// The chains of all four: the frequency's signal inlet, whose record gives
// the rate; n from the outlet's; an empty vector leaves the loop out.
constexpr dsp_layout lfnoise_layout{.inlets = 1, .rate = chain_record::first, .skip_empty = true};

// The assist texts of lfnoise0, lfnoise1 and lfnoise2.
constexpr assist_texts lfnoise_texts{"(signal) lfnoise", {lfnoise_inlet_text}};

// The start of the four new routines: the instance with its frequency inlet,
// its generator seeded from the library's stream, the creation frequency,
// no signal connected, a segment starting at the first sample, the level 0,
// the host's rate, and then its outlet; null, with no seed used, when there
// is no memory for it. What each sets after this asks nothing of the host.
template <class Object> Object* lfnoise_instance_new(t_class* c, double freq) {
    auto* x = new_signal_object<Object>(c, 1);
    if (!x) return nullptr;
    rng_init(x->rng, instance_seed_next());
    x->clock.freq = lfnoise_creation_freq(freq);
    x->clock.freq_connected = 0;
    x->clock.counter = 0;
    x->level = 0;
    x->clock.sample_rate = sys_getsr();
    x->pending_seed = 0;
    outlet_new(x, "signal");
    return x;
}

template <class Object> void lfnoise_prepare(Object* x, const short* count, float sample_rate) {
    x->clock.sample_rate = sample_rate;
    x->clock.freq_connected = count[0];
}

// The start of the four loops: a seed message waiting takes effect, and the
// vector's frequency is read, before any output is written.
template <class Object, class Sample> float lfnoise_vector_start(Object* x, const Sample* in) {
    rng_take_seed(x->pending_seed, x->rng);
    return vector_frequency(in, x->clock.freq_connected, x->clock.freq);
}

// Sets the frequency and nothing else; it applies from the next segment on.
template <class Object> void lfnoise_float(Object* x, double freq) {
    x->clock.freq = r(freq);
}

// The registration of the four: the class, with the host's z_dsp_free as its
// free routine (the instances own no memory), an optional frequency as its
// creation argument and the texts T, its float message, and its seed
// message, which restarts the generator at the next vector; the segment in
// progress carries on.
template <class Routines, const assist_texts& T, class New>
t_class* lfnoise_class_register(const char* name, New* new_routine) {
    using object = typename Routines::object;
    t_class* c = signal_class_new<Routines, T>(name, new_routine, z_dsp_free, TYPE_OPTIONAL_FLOAT);
    class_add_float(c, lfnoise_float<object>);
    class_add_seed(c, seed_message<object>);
    return register_class(c);
}

} // namespace
