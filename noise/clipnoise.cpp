// vx.clipnoise~: every sample independently +1 or -1, stored as a bit pattern.
#include "noise/colours.h"
#include "noise/noise_host.h"

namespace {

// Turns each generator draw into one sample of either sign. The dsp methods register a 32-bit or
// 64-bit perform routine, and both run the same loop template on the object's record. The
// generator is the only signal state carried between vectors; a seed message just posts a value,
// which the loop takes up when the next vector starts.
struct noise_object {
    t_pxobject ob;         // host header
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts clipnoise_texts{"(signal) Clip Noise", {"Ignore this inlet"}};

void* clipnoise_new(t_symbol*, long, t_atom*) {
    return noise_instance_new<noise_object>(external_class);
}

// One draw per sample, +1 or -1.
template <class Sample> void clipnoise_loop(noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    independent_samples<rng_sign_bits>(x->rng, out, n);
}

using clipnoise_routines = source_routines<clipnoise_loop<float>, clipnoise_loop<double>>;

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    external_class = noise_class_register<clipnoise_routines, clipnoise_texts>(
        "vx.clipnoise~", clipnoise_new, TYPE_LIST);
}
