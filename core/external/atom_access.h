// The atom accessors as every implementation of the host operations gives
// them (the stand-in host and the Pd binding): a missing atom or index reads
// as nothing, a float read as a long truncates and saturates.
#pragma once

#include "host_api.h"
#include "numeric.h"

inline long atom_type_of(const t_atom* a) {
    return a ? long(a->a_type) : long(TYPE_END);
}

inline t_atom_long atom_long_of(const t_atom* a) {
    if (!a) return 0;
    if (a->a_type == TYPE_LONG) return a->a_w.w_long;
    if (a->a_type == TYPE_FLOAT) return saturate_trunc<t_atom_long>(a->a_w.w_float);
    return 0;
}

inline t_atom_float atom_float_arg_of(long which, long ac, const t_atom* av) {
    if (!av || which < 0 || which >= ac) return 0;
    const t_atom& a = av[which];
    if (a.a_type == TYPE_LONG) return t_atom_float(a.a_w.w_long);
    if (a.a_type == TYPE_FLOAT) return a.a_w.w_float;
    return 0;
}
