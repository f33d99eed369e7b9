// What the two random impulse objects share over their records (each has
// density_connected, levels, rng and pending_seed), for the amplitude factor
// K of each (1 for vx.dust~, 2 for vx.dust2~): the new routine's steps, the
// loop, what the dsp methods read, the number messages and the registration.
#pragma once

#include "dust/dust.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"

namespace {

// The chains of both: the density's signal inlet; n and the rate from the
// outlet's record; an empty vector leaves the loop out.
constexpr dsp_layout dust_layout{.inlets = 1, .skip_empty = true};

// The new routine: the instance with its density inlet and its outlet, its
// generator seeded from the library's stream, no signal connected, the
// host's rate and the creation density; null, with no seed used, when there
// is no memory for it.
template <class Object, int K> void* dust_instance_new(t_class* c, double density) {
    auto* x = new_signal_object<Object>(c, 1);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->density_connected = 0;
    x->levels.sample_duration = dust_sample_duration(sys_getsr());
    dust_set_density(x->levels, r(density), K);
    x->pending_seed = 0;
    return x;
}

// One vector of n > 0 samples. The density is read before the first output
// sample is written.
template <class Object, int K, class Sample>
void dust_loop(Object* x, const Sample* in, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const float density = x->density_connected ? float(in[0]) : x->levels.density;
    if (density != x->levels.density) // also when either is NaN
        dust_set_density(x->levels, density, K);
    dust_impulses<K>(x->rng, x->levels, out, n);
}

// Takes the sample duration from the rate the chain runs at, so that the
// density keeps meaning impulses per second after the host changes its rate;
// at the rate of creation this recomputes the same values.
template <class Object, int K> void dust_prepare(Object* x, const short* count, float sample_rate) {
    x->density_connected = count[0];
    x->levels.sample_duration = dust_sample_duration(sample_rate);
    update_threshold(x->levels, K);
}

// The density, from a float or int message (an int as the float it rounds to).
template <class Object, int K> void dust_float(Object* x, double density) {
    dust_set_density(x->levels, r(density), K);
}

// The routines of the class whose record is Object, for the factor K.
template <class Object, int K>
using dust_routines = dsp_routines<dust_layout, dust_loop<Object, K, float>,
                                   dust_loop<Object, K, double>, dust_prepare<Object, K>>;

// The registration of both: the class, with the host's z_dsp_free as its
// free routine (the instances own no memory), an optional density as its
// creation argument and the texts T, its number messages, its seed message,
// which restarts the generator at the next vector and changes nothing else,
// and the block draw's body, chosen here rather than in a perform routine.
template <class Object, int K, const assist_texts& T, class New>
t_class* dust_class_register(const char* name, New* new_routine) {
    t_class* c = signal_class_new<dust_routines<Object, K>, T>(name, new_routine, z_dsp_free,
                                                               TYPE_OPTIONAL_FLOAT);
    class_add_numbers_as_float<dust_float<Object, K>>(c);
    class_add_seed(c, seed_message<Object>);
    rng_block_prepare();
    return register_class(c);
}

} // namespace
