// vx.attrfields~: one attribute of each type the host knows ("long",
// "float32", "char"), each field between two guard blocks, for the host
// tests. A "report" message writes, for each field, whether its guards still
// hold their pattern, so that a store wider than the field shows.
#include "core/external/external.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr unsigned char guard_byte = 0xa5;

struct attr_fields_object {
    t_pxobject ob;                 // host header
    unsigned char before_long[8];  // guard
    long long_field;               // attribute "l"
    unsigned char after_long[8];   // guard
    unsigned char before_float[8]; // guard
    float float_field;             // attribute "f"
    unsigned char after_float[8];  // guard
    unsigned char before_char[8];  // guard
    char char_field;               // attribute "c"
    unsigned char after_char[8];   // guard
};

t_class* external_class = nullptr;

void set_guard(unsigned char (&g)[8]) {
    std::memset(g, guard_byte, sizeof g);
}

bool guard_holds(const unsigned char (&g)[8]) {
    for (unsigned char b : g)
        if (b != guard_byte) return false;
    return true;
}

void* attr_fields_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<attr_fields_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    for (auto* g : {&x->before_long, &x->after_long, &x->before_float, &x->after_float,
                    &x->before_char, &x->after_char})
        set_guard(*g);
    x->long_field = 0;
    x->float_field = 0;
    x->char_field = 0;
    attr_args_process(x, short(ac), av);
    outlet_new(x, "signal");
    return x;
}

// "long 1 1 float 1 1 char 1 1": each field's guards before and after it.
void attr_fields_report(attr_fields_object* x) {
    object_post(x, "long %d %d float %d %d char %d %d", int(guard_holds(x->before_long)),
                int(guard_holds(x->after_long)), int(guard_holds(x->before_float)),
                int(guard_holds(x->after_float)), int(guard_holds(x->before_char)),
                int(guard_holds(x->after_char)));
}

t_int* attr_fields_perform(t_int* w) {
    return w + 4;
}

void attr_fields_dsp(attr_fields_object* x, t_signal** sp, short*) {
    dsp_add_words(attr_fields_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void attr_fields_assist(attr_fields_object*, void*, long, long, char* s) {
    assist_write(s, "(signal) nothing");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.attrfields~", as_method(attr_fields_new), as_method(z_dsp_free),
                           long(sizeof(attr_fields_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(attr_fields_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(attr_fields_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(attr_fields_report), "report", TYPE_END);
    using o = attr_fields_object;
    declare_attr(c, "l", ATTR_FIELD(o, long_field, "long"));
    declare_attr(c, "f", ATTR_FIELD(o, float_field, "float32"));
    declare_attr(c, "c", ATTR_FIELD(o, char_field, "char"));
    external_class = register_class(c);
}
