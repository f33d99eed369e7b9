// vx.range~: maps a signal linearly onto [low, high], reading the input as
// bipolar (-1 to 1, mode off) or unipolar (0 to 1, mode on). Nothing is
// clipped. The record, range_object, is in utility/utility.h with the gain
// and offset.
#include "core/external/external.h"
#include "utility/utility.h"

namespace {

t_class* external_class = nullptr; // set once by main

void* range_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<range_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    x->low = 0.0f;
    x->high = 1.0f;
    x->mode = 0;
    // Attribute arguments override the defaults; other arguments are ignored.
    attr_args_process(x, short(ac), av);
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

t_int* range_perform(t_int* w);

void range_dsp(range_object* x, t_signal** sp, short*) {
    dsp_add_words(range_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[1]->s_n);
}

t_int* range_perform(t_int* w) {
    auto* x = reinterpret_cast<range_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const int n = static_cast<int>(w[4]);
    if (object_disabled(x->ob)) return w + 5;
    // The attributes are read once per vector.
    const range_map m = range_map_of(x->low, x->high, x->mode);
    for (int i = 0; i < n; ++i)
        out[i] = range_sample(in[i], m);
    return w + 5;
}

void range_assist(range_object*, void*, long kind, long, char* s) {
    assist_write(s,
                 kind == ASSIST_INLET ? "(signal) something to scale" : "(signal) scaled signal");
}

} // namespace

VX_EXPORT int main() {
    t_class* c = class_new("vx.range~", as_method(range_new), as_method(z_dsp_free),
                           long(sizeof(range_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(range_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(range_assist), "assist", TYPE_PRIVATE, TYPE_END);
    declare_attr(c, "low", "float32", offsetof(range_object, low));
    declare_attr(c, "high", "float32", offsetof(range_object, high));
    declare_attr(c, "mode", "char", offsetof(range_object, mode));
    class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "mode", "label", gensym("symbol"), 0, "s", gensym("mode"));
    external_class = register_class(c);
    return 0;
}
