// vx.graynoise~: a 32-bit word in which one random bit flips at every sample,
// output as a signed fraction of full scale.
#include "noise/colours.h"
#include "noise/noise_host.h"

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
constexpr assist_texts graynoise_texts{"(signal) Gray Noise", {"Ignore this inlet"}};

void* graynoise_new(t_symbol*, long, t_atom*) {
    auto* x = noise_instance_new<gray_noise_object>(external_class);
    if (!x) return nullptr;
    x->bits = 0;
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

using graynoise_routines = source_routines<graynoise_loop<float>, graynoise_loop<double>>;

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    // seed restarts the generator at the next vector; the word keeps its bits.
    external_class = noise_class_register<graynoise_routines, graynoise_texts>(
        "vx.graynoise~", graynoise_new, TYPE_LIST);
}
