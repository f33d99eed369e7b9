// vx.brownnoise~: a random walk of small uniform steps, reflected back into
// [-1, 1] whenever it passes either bound.
#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "noise/colours.h"

struct brown_noise_object {
    t_pxobject ob; // host header
    float level;   // the walk's value, also the last sample written
    rng_state rng; // the instance's generator
};

namespace {

t_class* external_class = nullptr; // set once by main

void* brownnoise_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<brown_noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->level = rng_bipolar(x->rng);
    return x;
}

t_int* brownnoise_perform(t_int* w);

void brownnoise_dsp(brown_noise_object* x, t_signal** sp, short*) {
    dsp_add_words(brownnoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

t_int* brownnoise_perform(t_int* w) {
    auto* x = reinterpret_cast<brown_noise_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (object_disabled(x->ob)) return w + 4;
    float level = x->level;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    for (int i = 0; i < n; ++i) {
        level = brown_walk(level, brown_step_of(rng_step(s1, s2, s3)));
        out[i] = level;
    }
    x->level = level;
    x->rng = {s1, s2, s3};
    return w + 4;
}

void brownnoise_assist(brown_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Brown Noise");
}

} // namespace

VX_EXPORT int main() {
    // The creation arguments are a list that is not read.
    t_class* c = class_new("vx.brownnoise~", as_method(brownnoise_new), as_method(z_dsp_free),
                           long(sizeof(brown_noise_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(brownnoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(brownnoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    external_class = register_class(c);
    return 0;
}
