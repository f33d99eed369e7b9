// vx.longarg~: a class whose creation argument is a plain long (type 1),
// for the host tests: it writes the argument it was given to the console.
#include "core/external/external.h"

namespace {

struct long_arg_object {
    t_pxobject ob; // host header
};

t_class* external_class = nullptr;

void* long_arg_new(t_atom_long n) {
    auto* x = static_cast<long_arg_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    object_post(x, "argument %lld", static_cast<long long>(n));
    outlet_new(x, "signal");
    return x;
}

t_int* long_arg_perform(t_int* w) {
    return w + 4;
}

void long_arg_dsp(long_arg_object* x, t_signal** sp, short*) {
    dsp_add_words(long_arg_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void long_arg_assist(long_arg_object*, void*, long, long, char* s) {
    assist_write(s, "(signal) nothing");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.longarg~", as_method(long_arg_new), as_method(z_dsp_free),
                           long(sizeof(long_arg_object)), nullptr, TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(long_arg_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(long_arg_assist), "assist", TYPE_PRIVATE, TYPE_END);
    external_class = register_class(c);
}
