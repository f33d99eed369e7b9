// Random impulses: each sample independently carries an impulse with
// probability density / sample rate. The two plug-ins that include this
// differ only in the amplitude factor K, the amplitude of an impulse and
// their outlet text.
#pragma once

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/instance_seed.h"

#include <cstdint>

struct dust_object {
    t_pxobject ob;             // host header
    int16_t density_connected; // nonzero while a signal is connected
    float density;             // mean impulses per second
    float threshold;           // probability of an impulse at one sample
    float scale;               // maps a draw below threshold to the amplitude
    float sample_duration;     // seconds per sample
    rng_state rng;             // the instance's generator
};

// One over the sample rate, rounded to a float.
inline float dust_sample_duration(float sample_rate) {
    return r(1.0 / double(sample_rate));
}

// Recomputes threshold and scale from density; every write of density is
// followed by this. Only a positive threshold is divided by.
template <int K> void update_threshold(dust_object* x) {
    x->threshold = r(double(x->density) * double(x->sample_duration));
    x->scale = x->threshold > 0 ? r(double(K) / double(x->threshold)) : 0.0f;
}

namespace {

t_class* external_class = nullptr; // set once by main

template <int K> void* dust_new(double density) {
    auto* x = static_cast<dust_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->density_connected = 0;
    x->density = r(density);
    x->sample_duration = dust_sample_duration(sys_getsr());
    update_threshold<K>(x);
    return x;
}

template <int K> void dust_float(dust_object* x, double density) {
    x->density = r(density);
    update_threshold<K>(x);
}

template <int K> void dust_int(dust_object* x, int32_t density) {
    x->density = float(density);
    update_threshold<K>(x);
}

template <int K, float (*amplitude)(float, float)> t_int* dust_perform(t_int* w);

// Takes the sample duration from the rate the chain runs at, so that the
// density keeps meaning impulses per second after the host changes its rate;
// at the rate of creation this recomputes the same values.
template <int K, float (*amplitude)(float, float)>
void dust_dsp(dust_object* x, t_signal** sp, short* count) {
    x->density_connected = count[0];
    x->sample_duration = dust_sample_duration(sp[1]->s_sr);
    update_threshold<K>(x);
    dsp_add_words(dust_perform<K, amplitude>, x, sp[0]->s_vec, sp[1]->s_vec, sp[1]->s_n);
}

// One draw per sample at every density, so the density never shifts the
// sequence of draws. threshold and scale are read at each sample: a message
// may change them while a vector is under way.
template <int K, float (*amplitude)(float, float)> t_int* dust_perform(t_int* w) {
    auto* x = reinterpret_cast<dust_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (object_disabled(x->ob) || n <= 0) return w + 5;
    const float density = x->density_connected ? in[0] : x->density;
    if (density != x->density) { // also when either is NaN
        x->density = density;
        update_threshold<K>(x);
    }
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    for (int32_t i = 0; i < n; ++i) {
        const float z = rng_unit_of(rng_step(s1, s2, s3));
        out[i] = z < x->threshold ? amplitude(z, x->scale) : 0.0f;
    }
    x->rng = {s1, s2, s3};
    return w + 5;
}

// Registers a class with one optional float argument and float and int
// methods.
template <int K, float (*amplitude)(float, float)>
void dust_main(const char* name, void (*assist)(dust_object*, void*, long, long, char*)) {
    t_class* c = class_new(name, as_method(dust_new<K>), as_method(z_dsp_free),
                           long(sizeof(dust_object)), nullptr, TYPE_OPTIONAL_FLOAT, TYPE_END);
    class_addmethod(c, as_method(dust_dsp<K, amplitude>), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(dust_float<K>), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(dust_int<K>), "int", TYPE_LONG, TYPE_END);
    external_class = register_class(c);
}

} // namespace
