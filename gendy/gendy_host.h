// The control points of the breakpoint oscillators, as their new routines
// set them up: the count from the first creation argument, reported on the
// console, and the point arrays; the attributes' clip filters and the assist
// texts. Shared by the three classes; these functions call the host.
#pragma once

#include "core/external/external.h"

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

// The assist texts of all three; the index is not consulted.
inline void gendy_assist_write(long kind, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "messages to gendy" : "(signal) Gendy");
}

} // namespace
