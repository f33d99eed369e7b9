// vx.dust~: random impulses with amplitudes uniform in [0, 1). Each sample
// independently carries an impulse with probability density / sample rate.
#include "dust/dust.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"

namespace {

struct dust_object {
    t_pxobject ob;             // host header
    int16_t density_connected; // nonzero while a signal is connected
    dust_levels levels;        // density, threshold, scale, sample duration
    rng_state rng;             // the instance's generator
    uint64_t pending_seed;     // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts dust_texts{"(signal) Dust", {dust_inlet_text}};

constexpr int amplitude_factor = 1; // impulses span [0, 1)

void* dust_new(double density) {
    auto* x = new_signal_object<dust_object>(external_class, 1);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->density_connected = 0;
    x->levels.sample_duration = dust_sample_duration(sys_getsr());
    dust_set_density(x->levels, r(density), amplitude_factor);
    x->pending_seed = 0;
    return x;
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples. The density is read before the first output
// sample is written.
template <class Sample> void dust_loop(dust_object* x, const Sample* in, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const float density = x->density_connected ? float(in[0]) : x->levels.density;
    if (density != x->levels.density) // also when either is NaN
        dust_set_density(x->levels, density, amplitude_factor);
    dust_impulses<amplitude_factor>(x->rng, x->levels, out, n);
}

// Takes the sample duration from the rate the chain runs at, so that the
// density keeps meaning impulses per second after the host changes its rate;
// at the rate of creation this recomputes the same values.
void dust_prepare(dust_object* x, const short* count, float sample_rate) {
    x->density_connected = count[0];
    x->levels.sample_duration = dust_sample_duration(sample_rate);
    update_threshold(x->levels, amplitude_factor);
}

using dust_routines = dsp_routines<dsp_layout{.inlets = 1, .skip_empty = true}, dust_loop<float>,
                                   dust_loop<double>, dust_prepare>;

void dust_float(dust_object* x, double density) {
    dust_set_density(x->levels, r(density), amplitude_factor);
}

void dust_int(dust_object* x, t_atom_long density) {
    dust_set_density(x->levels, float(density), amplitude_factor);
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<dust_routines, dust_texts>("vx.dust~", dust_new, z_dsp_free,
                                                             TYPE_OPTIONAL_FLOAT);
    class_add_numbers(c, dust_float, dust_int);
    // seed restarts the generator at the next vector; nothing else changes.
    class_add_seed(c, seed_message<dust_object>);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
