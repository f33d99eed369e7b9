// vx.graynoise~: a 32-bit word in which one random bit flips at every sample,
// output as a signed fraction of full scale.
#include "core/external/external.h"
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
    auto* x = static_cast<gray_noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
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

t_int* graynoise_perform(t_int* w) {
    auto* x = reinterpret_cast<gray_noise_object*>(w[1]);
    if (!object_disabled(x->ob))
        graynoise_loop(x, reinterpret_cast<float*>(w[2]), static_cast<int32_t>(w[3]));
    return w + 4;
}

void graynoise_perform64(t_object* x, t_object*, double**, long, double** outs, long,
                         long sampleframes, long, void*) {
    auto* self = reinterpret_cast<gray_noise_object*>(x);
    if (!object_disabled(self->ob))
        graynoise_loop(self, outs[0], static_cast<int32_t>(sampleframes));
}

void graynoise_dsp(gray_noise_object* x, t_signal** sp, short*) {
    dsp_add_words(graynoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void graynoise_dsp64(gray_noise_object* x, t_object* dsp64, short*, double, long, long) {
    dsp_add64_routine(dsp64, x, graynoise_perform64);
}

// Restarts the generator at the next vector; the word keeps its bits.
void graynoise_seed(gray_noise_object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

void graynoise_assist(gray_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Gray Noise");
}

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    t_class* c = class_new("vx.graynoise~", as_method(graynoise_new), as_method(z_dsp_free),
                           long(sizeof(gray_noise_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(graynoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(graynoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(graynoise_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(graynoise_seed), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
