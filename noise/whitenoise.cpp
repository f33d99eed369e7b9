// vx.whitenoise~: every sample an independent draw, uniform in [-1, 1).
#include "noise/colours.h"
#include "noise/noise_host.h"

namespace {

struct noise_object {
    t_pxobject ob;         // host header
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts whitenoise_texts{"(signal) White Noise", {"Ignore this inlet"}};

void* whitenoise_new() {
    return noise_instance_new<noise_object>(external_class);
}

// One draw per sample, uniform in [-1, 1).
template <class Sample> void whitenoise_loop(noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    independent_samples<rng_bipolar_bits>(x->rng, out, n);
}

using whitenoise_routines = source_routines<whitenoise_loop<float>, whitenoise_loop<double>>;

} // namespace

VX_MAIN {
    external_class = noise_class_register<whitenoise_routines, whitenoise_texts>(
        "vx.whitenoise~", whitenoise_new, TYPE_END);
}
