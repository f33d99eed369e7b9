// vx.mantissamask~: clears the low mantissa bits of every sample, keeping the
// sign, the exponent and the top `precision` mantissa bits.
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "utility/utility.h"

namespace {

struct mantissamask_object {
    t_pxobject ob;     // host header
    int32_t precision; // mantissa bits kept, meaningful from 0 to 23
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts mantissamask_texts{"(signal) masked signal",
                                          {"(signal) signal to mask", "(float/int) bit precision"}};

void* mantissamask_new(t_atom_long precision) {
    auto* x = new_signal_object<mantissamask_object>(external_class, 2);
    if (!x) return nullptr;
    x->precision = static_cast<int32_t>(precision);
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// The loop of both chains: the mask is built once per vector and applied to
// each sample's 32-bit pattern. The right inlet's vector is never read.
template <class Sample>
void mantissamask_loop(mantissamask_object* x, const Sample* in, const Sample*, Sample* out,
                       int32_t n) {
    const uint32_t mask = mantissa_mask_of(x->precision);
    for (int32_t i = 0; i < n; ++i)
        out[i] = Sample(bits_float(float_bits(float(in[i])) & mask));
}

using mantissamask_routines = dsp_routines<dsp_layout{.inlets = 2, .size = chain_record::first},
                                           mantissamask_loop<float>, mantissamask_loop<double>>;

// Numbers set the precision at the right inlet and are ignored at the left.
// An int keeps its low 32 bits, as the creation argument does.
void mantissamask_int(mantissamask_object* x, t_atom_long v) {
    if (proxy_getinlet(x) == 1) x->precision = static_cast<int32_t>(v);
}

// Truncated toward zero; beyond the 32-bit range it saturates, NaN gives 0.
void mantissamask_float(mantissamask_object* x, double v) {
    if (proxy_getinlet(x) == 1) x->precision = saturate_trunc<int32_t>(v);
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<mantissamask_routines, mantissamask_texts>(
        "vx.mantissamask~", mantissamask_new, z_dsp_free, TYPE_OPTIONAL_LONG);
    class_add_numbers(c, mantissamask_float, mantissamask_int);
    external_class = register_class(c);
}
