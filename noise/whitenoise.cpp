// vx.whitenoise~: every sample an independent draw, uniform in [-1, 1).
#include "core/external/external.h"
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
    auto* x = static_cast<noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->pending_seed = 0;
    return x;
}

// One draw per sample, the registers in locals.
template <class Sample> void whitenoise_loop(noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    rng_draw_samples<rng_bipolar_bits>(s1, s2, s3, out, n);
    x->rng = {s1, s2, s3};
}

t_int* whitenoise_perform(t_int* w) {
    auto* x = reinterpret_cast<noise_object*>(w[1]);
    if (!object_disabled(x->ob))
        whitenoise_loop(x, reinterpret_cast<float*>(w[2]), static_cast<int32_t>(w[3]));
    return w + 4;
}

void whitenoise_perform64(t_object* x, t_object*, double**, long, double** outs, long,
                          long sampleframes, long, void*) {
    auto* self = reinterpret_cast<noise_object*>(x);
    if (!object_disabled(self->ob))
        whitenoise_loop(self, outs[0], static_cast<int32_t>(sampleframes));
}

void whitenoise_dsp(noise_object* x, t_signal** sp, short*) {
    dsp_add_words(whitenoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void whitenoise_dsp64(noise_object* x, t_object* dsp64, short*, double, long, long) {
    dsp_add64_routine(dsp64, x, whitenoise_perform64);
}

void whitenoise_seed(noise_object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

void whitenoise_assist(noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) White Noise");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.whitenoise~", as_method(whitenoise_new), as_method(z_dsp_free),
                           long(sizeof(noise_object)), nullptr, TYPE_END);
    class_addmethod(c, as_method(whitenoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(whitenoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(whitenoise_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(whitenoise_seed), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
