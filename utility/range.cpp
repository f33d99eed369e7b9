// vx.range~: maps a signal linearly onto [low, high], reading the input as
// bipolar (-1 to 1, mode off) or unipolar (0 to 1, mode on). Nothing is
// clipped.
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "utility/utility.h"

namespace {

struct range_object {
    t_pxobject ob; // host header
    char mode;     // 0: input bipolar; nonzero: input unipolar
    float high;    // output for the top of the input range
    float low;     // output for the bottom of the input range
};

t_class* external_class = nullptr; // set once by main

void* range_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<range_object>(external_class, 1);
    if (!x) return nullptr;
    x->low = 0.0f;
    x->high = 1.0f;
    x->mode = 0;
    // Attribute arguments override the defaults; other arguments are ignored.
    attr_args_process(x, short(ac), av);
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// The loop of both chains; the attributes are read once per vector. While
// low or high is NaN the output is 0.
template <class Sample> void range_loop(range_object* x, const Sample* in, Sample* out, int32_t n) {
    const float low = x->low, high = x->high;
    if (range_silent(low, high)) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = Sample(0);
        return;
    }
    const range_map m = range_map_of(low, high, x->mode);
    for (int32_t i = 0; i < n; ++i)
        out[i] = Sample(range_sample(float(in[i]), m));
}

using range_routines = dsp_routines<dsp_layout{.inlets = 1}, range_loop<float>, range_loop<double>>;

void range_assist(range_object*, void*, long kind, long, char* s) {
    assist_write(s,
                 kind == ASSIST_INLET ? "(signal) something to scale" : "(signal) scaled signal");
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<range_routines>("vx.range~", range_new, z_dsp_free, range_assist,
                                                  TYPE_LIST);
    class_addmethod(c, as_method(range_routines::dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    declare_attr(c, "low", ATTR_FIELD(range_object, low, "float32"));
    declare_attr(c, "high", ATTR_FIELD(range_object, high, "float32"));
    declare_attr(c, "mode", ATTR_FIELD(range_object, mode, "char"));
    class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "mode", "label", gensym("symbol"), 0, "s", gensym("mode"));
    external_class = register_class(c);
}
