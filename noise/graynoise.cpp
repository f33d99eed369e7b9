// vx.graynoise~: a 32-bit word in which one random bit flips at every sample,
// output as a signed fraction of full scale.
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"
#include "noise/colours.h"

namespace {

// The word comes after the seed: next to the registers, the compiler writes
// all four with one vector store, and the next vector's loads of single words
// from it wait until it has completed (about a fifth of a 64-sample vector).
struct gray_noise_object {
    t_pxobject ob;         // host header
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
    uint32_t bits;         // the word; read as signed two's complement for output
};

t_class* external_class = nullptr; // set once by main

void* graynoise_new(t_symbol*, long, t_atom*) {
    auto* x = new_signal_object<gray_noise_object>(external_class, 0);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->bits = 0;
    x->pending_seed = 0;
    return x;
}

// Each draw flips one bit of the running word; the block draw's scan keeps
// the word and makes the samples of its successive values.
template <class Sample> void graynoise_loop(gray_noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    uint32_t bits = x->bits;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    rng_draw_scan_samples<gray_scan>(s1, s2, s3, bits, out, n);
    x->bits = bits;
    x->rng = {s1, s2, s3};
}

using graynoise_routines =
    dsp_routines<dsp_layout{}, graynoise_loop<float>, graynoise_loop<double>>;

void graynoise_assist(gray_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Gray Noise");
}

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    t_class* c = signal_class_new<graynoise_routines>("vx.graynoise~", graynoise_new, z_dsp_free,
                                                      graynoise_assist, TYPE_LIST);
    class_addmethod(c, as_method(graynoise_routines::dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    // seed restarts the generator at the next vector; the word keeps its bits.
    class_addmethod(c, as_method(seed_message<gray_noise_object>), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
