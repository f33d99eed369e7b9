// White and clip noise share one record, new routine, dsp method and loop;
// the two plug-ins differ only in the conversion of each draw and in their
// texts. Each plug-in includes this once and instantiates it with its own.
#pragma once

#include "core/external/external.h"
#include "core/rng/instance_seed.h"

struct noise_object {
    t_pxobject ob; // host header
    rng_state rng; // the instance's generator
};

namespace {

t_class* external_class = nullptr; // set once by main

void* noise_new() {
    auto* x = static_cast<noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    return x;
}

// The same routine for a class whose list of arguments is not read.
void* noise_new_list(t_symbol*, long, t_atom*) {
    return noise_new();
}

// One draw per sample, the registers in locals for the whole vector.
template <float (*convert)(uint32_t)> t_int* noise_perform(t_int* w) {
    auto* x = reinterpret_cast<noise_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (object_disabled(x->ob)) return w + 4;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    for (int i = 0; i < n; ++i)
        out[i] = convert(rng_step(s1, s2, s3));
    x->rng = {s1, s2, s3};
    return w + 4;
}

template <float (*convert)(uint32_t)> void noise_dsp(noise_object* x, t_signal** sp, short*) {
    dsp_add_words(noise_perform<convert>, x, sp[0]->s_vec, sp[0]->s_n);
}

// Registers one of the two classes; `arg_type` is TYPE_END for none.
template <float (*convert)(uint32_t)>
void noise_main(const char* name, short arg_type,
                void (*assist)(noise_object*, void*, long, long, char*)) {
    t_class* c = arg_type == TYPE_END
                     ? class_new(name, as_method(noise_new), as_method(z_dsp_free),
                                 long(sizeof(noise_object)), nullptr, TYPE_END)
                     : class_new(name, as_method(noise_new_list), as_method(z_dsp_free),
                                 long(sizeof(noise_object)), nullptr, arg_type, TYPE_END);
    class_addmethod(c, as_method(noise_dsp<convert>), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(assist), "assist", TYPE_PRIVATE, TYPE_END);
    external_class = register_class(c);
}

} // namespace
