// vx.mantissamask~: clears the low mantissa bits of every sample, keeping the
// sign, the exponent and the top `precision` mantissa bits.
#include "core/external/external.h"
#include "core/external/numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>

struct mantissa_mask_object {
    t_pxobject ob;     // host header
    int32_t precision; // mantissa bits kept, meaningful from 0 to 23
};

namespace {

t_class* external_class = nullptr; // set once by main

void* mantissamask_new(t_atom_long precision) {
    auto* x = static_cast<mantissa_mask_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 2);
    x->precision = static_cast<int32_t>(precision);
    outlet_new(x, "signal");
    return x;
}

// Truncates toward zero; values beyond the 32-bit range saturate and NaN
// gives 0, where a plain conversion would be undefined.
int32_t truncate_to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Numbers set the precision at the right inlet and are ignored at the left.
void mantissamask_int(mantissa_mask_object* x, int32_t v) {
    if (proxy_getinlet(x) == 1) x->precision = v;
}

void mantissamask_float(mantissa_mask_object* x, double v) {
    if (proxy_getinlet(x) == 1) x->precision = truncate_to_int32(v);
}

t_int* mantissamask_perform(t_int* w);

// The right inlet's vector is registered but never read.
void mantissamask_dsp(mantissa_mask_object* x, t_signal** sp, short*) {
    dsp_add_words(mantissamask_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[0]->s_n);
}

// All ones shifted left by 23 - precision, the count taken modulo 32. The
// arithmetic is unsigned so that no precision overflows or over-shifts.
constexpr uint32_t mantissa_mask_of(int32_t precision) {
    return 0xFFFFFFFFu << ((23u - static_cast<uint32_t>(precision)) & 31u);
}

t_int* mantissamask_perform(t_int* w) {
    auto* x = reinterpret_cast<mantissa_mask_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[4]);
    const int n = static_cast<int>(w[5]);
    if (object_disabled(x->ob)) return w + 6;
    const uint32_t mask = mantissa_mask_of(x->precision);
    for (int i = 0; i < n; ++i)
        out[i] = bits_float(float_bits(in[i]) & mask);
    return w + 6;
}

void mantissamask_assist(mantissa_mask_object*, void*, long kind, long index, char* s) {
    if (kind != ASSIST_INLET)
        assist_write(s, "(signal) masked signal");
    else if (index == 0)
        assist_write(s, "(signal) signal to mask");
    else if (index == 1)
        assist_write(s, "(float/int) bit precision");
}

} // namespace

VX_EXPORT int main() {
    t_class* c = class_new("vx.mantissamask~", as_method(mantissamask_new), as_method(z_dsp_free),
                           long(sizeof(mantissa_mask_object)), nullptr, TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(mantissamask_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(mantissamask_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(mantissamask_float), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(mantissamask_int), "int", TYPE_LONG, TYPE_END);
    external_class = register_class(c);
    return 0;
}
