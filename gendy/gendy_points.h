// Control point count of the stochastic breakpoint oscillators: read from the
// first creation argument and reported on the console, then limited by the
// knum attribute at run time.
#pragma once

#include "core/external/external.h"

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

// Clip filters of the attributes.
constexpr attr_clip gendy_kind_clip = {0, 6, 1, 1};  // distribution kinds
constexpr attr_clip gendy_freq_clip = {1, 0, 1, 0};  // frequencies: at least 1 Hz
constexpr attr_clip gendy_scale_clip = {0, 1, 1, 1}; // step factors

// Releases a block that may not have been allocated.
inline void gendy_release(void* block) {
    if (block) sysmem_freeptr(block);
}

// Console report of a new routine that could not allocate its arrays.
inline void gendy_report_no_memory(void* x, int32_t cps) {
    object_error(x, "out of memory for %d cps", int(cps));
}

} // namespace
