// What the three breakpoint oscillators share that concerns the host: the
// control points as their new routines set them up (the count from the first
// creation argument, reported on the console, and the point arrays), the
// attributes they have in common, and the methods that are alike in all
// three, over their records: the rate their dsp methods take, the seed
// message and the assist texts.
#pragma once

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cstdint>
#include <initializer_list>

namespace {

constexpr int32_t gendy_default_cps = 12;
// The most points an instance may have: keeps each array a few megabytes.
constexpr int32_t gendy_max_cps = 1 << 20;

// The count from a leading long argument (before any attribute arguments);
// 12 when there is none, when it is not a long, or when it is out of range.
inline int32_t gendy_read_cps(void* x, long ac, t_atom* av) {
    if (attr_args_offset(short(ac), av) >= 1 && atom_gettype(av) == TYPE_LONG) {
        const t_atom_long v = atom_getlong(av);
        if (v < 1) {
            object_error(x, "number of cps too small, setting to default (12)");
            return gendy_default_cps;
        }
        if (v > gendy_max_cps) {
            object_error(x, "number of cps too large, setting to default (12)");
            return gendy_default_cps;
        }
        object_post(x, "number of cps: %d", int(v));
        return int32_t(v);
    }
    object_post(x, "no number of cps supplied, using the default (12)");
    return gendy_default_cps;
}

// Arrays of `count` values, not yet set; null when there is no memory.
inline float* gendy_new_floats(int32_t count) {
    return reinterpret_cast<float*>(sysmem_newptr(t_ptr_size(count) * sizeof(float)));
}
inline double* gendy_new_doubles(int32_t count) {
    return reinterpret_cast<double*>(sysmem_newptr(t_ptr_size(count) * sizeof(double)));
}

// True when every array was allocated. Otherwise releases those that were,
// reports on the console and gives false: the new routine returns null.
inline bool gendy_arrays_allocated(void* x, int32_t cps, std::initializer_list<void*> arrays) {
    bool all = true;
    for (void* a : arrays)
        all = all && a;
    if (all) return true;
    for (void* a : arrays)
        if (a) sysmem_freeptr(a);
    object_error(x, "out of memory for %d cps", int(cps));
    return false;
}

// Clip filters of the attributes.
constexpr attr_clip gendy_kind_clip = {0, 6, 1, 1};  // distribution kinds
constexpr attr_clip gendy_freq_clip = {1, 0, 1, 0};  // frequencies: at least 1 Hz
constexpr attr_clip gendy_scale_clip = {0, 1, 1, 1}; // step factors

// The distributions of the steps, the first four attributes of all three.
template <class Object> void gendy_declare_distributions(t_class* c) {
    declare_attr(c, "ampdist", ATTR_FIELD(Object, ampdist, "long"), &gendy_kind_clip, "1");
    declare_attr(c, "durdist", ATTR_FIELD(Object, durdist, "long"), &gendy_kind_clip, "2");
    declare_attr(c, "adparam", ATTR_FIELD(Object, adparam, "float32"), nullptr, "3");
    declare_attr(c, "ddparam", ATTR_FIELD(Object, ddparam, "float32"), nullptr, "4");
}

// The step factors and the points in use, the three that follow the
// frequencies in all three.
template <class Object> void gendy_declare_steps(t_class* c) {
    declare_attr(c, "ampscale", ATTR_FIELD(Object, ampscale, "float32"), &gendy_scale_clip, "7");
    declare_attr(c, "durscale", ATTR_FIELD(Object, durscale, "float32"), &gendy_scale_clip, "8");
    declare_attr(c, "knum", ATTR_FIELD(Object, knum, "long"), nullptr, "9");
}

// The sample duration follows the chain's rate, which differs from the
// host's inside a resampled subpatch.
template <class Object> void gendy_prepare(Object* x, const short*, float sample_rate) {
    x->sample_duration = r(1.0 / double(sample_rate));
}

// Restarts the generator with seed n at the next vector; the walks carry on.
template <class Object> void gendy_seed(Object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

// The assist texts of all three; the index is not consulted.
constexpr assist_texts gendy_texts{"(signal) Gendy", {"messages to gendy"}};

} // namespace
