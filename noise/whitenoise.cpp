// vx.whitenoise~: every sample an independent draw, uniform in [-1, 1).
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"
#include "noise/colours.h"

namespace {

struct noise_object {
    t_pxobject ob;         // host header
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* whitenoise_new() {
    auto* x = new_signal_object<noise_object>(external_class, 0);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->pending_seed = 0;
    return x;
}

// One draw per sample, uniform in [-1, 1).
template <class Sample> void whitenoise_loop(noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    independent_samples<rng_bipolar_bits>(x->rng, out, n);
}

using whitenoise_routines =
    dsp_routines<dsp_layout{}, whitenoise_loop<float>, whitenoise_loop<double>>;

void whitenoise_assist(noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) White Noise");
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<whitenoise_routines>("vx.whitenoise~", whitenoise_new, z_dsp_free,
                                                       whitenoise_assist);
    class_addmethod(c, as_method(whitenoise_routines::dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(seed_message<noise_object>), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
