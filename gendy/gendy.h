// What the stochastic breakpoint oscillators share: the control point count
// (read from the first creation argument and reported on the console, then
// limited by the knum attribute at run time), the first steps of the new
// routine, the point arrays, the attributes common to all three, the dsp
// and assist methods, and the vector loop of the breakpoint ring of
// vx.gendy1~ and vx.gendy2~.
#pragma once

#include "core/external/external.h"
#include "core/external/numeric.h"

#include <cstddef>
#include <cstdint>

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

// Points in use: knum when it lies in 1..cps, otherwise all of them.
inline int32_t gendy_active_points(int32_t knum, int32_t cps) {
    return knum >= 1 && knum <= cps ? knum : cps;
}

// The first steps of every new routine after object_alloc: no signal
// inlets, the first sample starts a segment or cycle (which sets
// phase_step), and the point count from the arguments.
template <class Object> void gendy_setup(Object* x, long ac, t_atom* av) {
    z_dsp_setup(&x->ob, 0);
    x->sample_duration = r(1.0 / double(sys_getsr()));
    x->phase = 1.0;
    x->phase_step = 0.0f;
    x->start_amplitude = x->end_amplitude = 0.0f;
    x->cps = gendy_read_cps(x, ac, av);
}

// An array of `count` values, not yet set; null when there is no memory.
template <class T> T* gendy_new_array(int32_t count) {
    return static_cast<T*>(sysmem_newptr(long(count) * long(sizeof(T))));
}

// True when every array was allocated. Otherwise releases those that were,
// reports on the console and gives false: the new routine returns null.
template <class... T> bool gendy_arrays_allocated(void* x, int32_t cps, T*... arrays) {
    if ((arrays && ...)) return true;
    (..., (arrays ? sysmem_freeptr(arrays) : void()));
    object_error(x, "out of memory for %d cps", int(cps));
    return false;
}

// Attribute values at creation, but for the frequencies and those of one
// class alone.
template <class Object> void gendy_set_default_attrs(Object* x) {
    x->ampdist = 0;
    x->durdist = 0;
    x->adparam = 1.0f;
    x->ddparam = 1.0f;
    x->ampscale = 0.5f;
    x->durscale = 0.5f;
    x->knum = 0; // all points
}

// Clip filters of the attributes.
constexpr attr_clip gendy_kind_clip = {0, 6, 1, 1};  // distribution kinds
constexpr attr_clip gendy_freq_clip = {1, 0, 1, 0};  // frequencies: at least 1 Hz
constexpr attr_clip gendy_scale_clip = {0, 1, 1, 1}; // step factors

// Declares ampdist, durdist, adparam and ddparam, orders "1" to "4".
template <class Object> void gendy_declare_distribution_attrs(t_class* c) {
    declare_attr(c, "ampdist", "long", offsetof(Object, ampdist), &gendy_kind_clip, "1");
    declare_attr(c, "durdist", "long", offsetof(Object, durdist), &gendy_kind_clip, "2");
    declare_attr(c, "adparam", "float32", offsetof(Object, adparam), nullptr, "3");
    declare_attr(c, "ddparam", "float32", offsetof(Object, ddparam), nullptr, "4");
}

// Declares ampscale, durscale and knum, orders "7" to "9".
template <class Object> void gendy_declare_scale_attrs(t_class* c) {
    declare_attr(c, "ampscale", "float32", offsetof(Object, ampscale), &gendy_scale_clip, "7");
    declare_attr(c, "durscale", "float32", offsetof(Object, durscale), &gendy_scale_clip, "8");
    declare_attr(c, "knum", "long", offsetof(Object, knum), nullptr, "9");
}

// The dsp method of every class: the sample duration at the current rate,
// then `perform` with the outlet's vector and the vector size.
template <class Object, t_perfroutine perform> void gendy_dsp(Object* x, t_signal** sp, short*) {
    x->sample_duration = r(1.0 / double(sys_getsr()));
    dsp_add_words(perform, x, sp[0]->s_vec, sp[0]->s_n);
}

// The assist method of every class; the index is not consulted.
inline void gendy_assist(void*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "messages to gendy" : "(signal) Gendy");
}

// The attributes of the random walks, copied once per vector.
struct gendy_walk_attrs {
    int32_t ampdist, durdist;  // distribution kinds
    float adparam, ddparam;    // distribution parameters
    double ampscale, durscale; // step factors
};

template <class Object> gendy_walk_attrs gendy_read_walk_attrs(const Object* x) {
    return {x->ampdist, x->durdist, x->adparam, x->ddparam, x->ampscale, x->durscale};
}

// A walked control point: its new amplitude and duration value.
struct gendy_point {
    float amplitude, duration;
};

// Perform routine of a breakpoint ring: straight segments from point to
// point. At each breakpoint `walk(x, attrs, j, start)` steps point j, where
// the next segment ends (start is where the finished segment began); its
// duration sets the segment's frequency between minfreq and maxfreq.
template <class Object, gendy_point (*walk)(Object*, const gendy_walk_attrs&, int32_t, float)>
t_int* gendy_ring_perform(t_int* w) {
    auto* x = reinterpret_cast<Object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (object_disabled(x->ob)) return w + 4;
    // The attributes are read once per vector; knum, cps and sample_duration
    // at each breakpoint.
    const gendy_walk_attrs attrs = gendy_read_walk_attrs(x);
    const double minfreq = x->minfreq, freqspan = double(x->maxfreq) - double(x->minfreq);
    double phase = x->phase;
    float start = x->start_amplitude, end = x->end_amplitude, step = x->phase_step;
    for (int i = 0; i < n; ++i) {
        if (phase >= 1.0) { // breakpoint: walk the point that the next segment ends at
            phase -= 1.0;
            const int32_t points = gendy_active_points(x->knum, x->cps);
            const int32_t j = (x->point_index + 1) % points;
            x->point_index = j;
            const gendy_point p = walk(x, attrs, j, start);
            start = end;
            end = p.amplitude;
            const double f = minfreq + freqspan * double(p.duration);
            step = r(double(r(f * double(x->sample_duration))) * double(points));
        }
        out[i] = r((1.0 - phase) * double(start) + double(end) * phase);
        phase += double(step);
    }
    x->phase = phase;
    x->start_amplitude = start;
    x->end_amplitude = end;
    x->phase_step = step;
    return w + 4;
}

} // namespace
