// vx.mantissamask~: clears the low mantissa bits of every sample, keeping the
// sign, the exponent and the top `precision` mantissa bits.
#include "core/external/external.h"
#include "utility/utility.h"

namespace {

struct mantissamask_object {
    t_pxobject ob;     // host header
    int32_t precision; // mantissa bits kept, meaningful from 0 to 23
};

t_class* external_class = nullptr; // set once by main

void* mantissamask_new(t_atom_long precision) {
    auto* x = static_cast<mantissamask_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 2);
    x->precision = static_cast<int32_t>(precision);
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// The loop of both chains: the mask is built once per vector and applied to
// each sample's 32-bit pattern.
template <class Sample>
void mantissamask_loop(mantissamask_object* x, const Sample* in, Sample* out, int32_t n) {
    const uint32_t mask = mantissa_mask_of(x->precision);
    for (int32_t i = 0; i < n; ++i)
        out[i] = Sample(bits_float(float_bits(float(in[i])) & mask));
}

t_int* mantissamask_perform(t_int* w) {
    auto* x = reinterpret_cast<mantissamask_object*>(w[1]);
    if (!object_disabled(x->ob))
        mantissamask_loop(x, reinterpret_cast<const float*>(w[2]), reinterpret_cast<float*>(w[4]),
                          int32_t(w[5]));
    return w + 6;
}

void mantissamask_perform64(t_object* ob, t_object*, double** ins, long, double** outs, long,
                            long sampleframes, long, void*) {
    auto* x = reinterpret_cast<mantissamask_object*>(ob);
    if (!object_disabled(x->ob)) mantissamask_loop(x, ins[0], outs[0], int32_t(sampleframes));
}

// The right inlet's vector is registered but never read.
void mantissamask_dsp(mantissamask_object* x, t_signal** sp, short*) {
    dsp_add_words(mantissamask_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[0]->s_n);
}

void mantissamask_dsp64(mantissamask_object* x, t_object* dsp64, short*, double, long, long) {
    dsp_add64_routine(dsp64, x, mantissamask_perform64);
}

// Numbers set the precision at the right inlet and are ignored at the left.
// An int keeps its low 32 bits, as the creation argument does.
void mantissamask_int(mantissamask_object* x, t_atom_long v) {
    if (proxy_getinlet(x) == 1) x->precision = static_cast<int32_t>(v);
}

// Truncated toward zero; beyond the 32-bit range it saturates, NaN gives 0.
void mantissamask_float(mantissamask_object* x, double v) {
    if (proxy_getinlet(x) == 1) x->precision = saturate_trunc<int32_t>(v);
}

void mantissamask_assist(mantissamask_object*, void*, long kind, long index, char* s) {
    if (kind != ASSIST_INLET)
        assist_write(s, "(signal) masked signal");
    else if (index == 0)
        assist_write(s, "(signal) signal to mask");
    else if (index == 1)
        assist_write(s, "(float/int) bit precision");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.mantissamask~", as_method(mantissamask_new), as_method(z_dsp_free),
                           long(sizeof(mantissamask_object)), nullptr, TYPE_OPTIONAL_LONG, TYPE_END);
    class_addmethod(c, as_method(mantissamask_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(mantissamask_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(mantissamask_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(mantissamask_float), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(mantissamask_int), "int", TYPE_LONG, TYPE_END);
    external_class = register_class(c);
}
