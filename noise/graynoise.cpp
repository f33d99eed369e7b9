// vx.graynoise~: a 32-bit word in which one random bit flips at every sample,
// output as a signed fraction of full scale.
#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "noise/colours.h"

struct gray_noise_object {
    t_pxobject ob; // host header
    uint32_t bits; // the word; read as signed two's complement for output
    rng_state rng; // the instance's generator
};

namespace {

t_class* external_class = nullptr; // set once by main

void* graynoise_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<gray_noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->bits = 0;
    return x;
}

t_int* graynoise_perform(t_int* w);

void graynoise_dsp(gray_noise_object* x, t_signal** sp, short*) {
    dsp_add_words(graynoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

t_int* graynoise_perform(t_int* w) {
    auto* x = reinterpret_cast<gray_noise_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (object_disabled(x->ob)) return w + 4;
    uint32_t bits = x->bits;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    for (int i = 0; i < n; ++i) {
        bits = gray_flip(bits, rng_step(s1, s2, s3));
        out[i] = gray_sample_of(bits);
    }
    x->bits = bits;
    x->rng = {s1, s2, s3};
    return w + 4;
}

void graynoise_assist(gray_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Gray Noise");
}

} // namespace

VX_EXPORT int main() {
    // The creation arguments are a list that is not read.
    t_class* c = class_new("vx.graynoise~", as_method(graynoise_new), as_method(z_dsp_free),
                           long(sizeof(gray_noise_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(graynoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(graynoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    external_class = register_class(c);
    return 0;
}
