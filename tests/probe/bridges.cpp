// vx.bridges~: a plug-in for the check of the Mach-O loader's bridges
// (tests/macos_bridge_check.cpp), built as a bundle like the shipped ones but
// never shipped. It calls every variadic function the plug-ins import with
// each kind of argument they pass (ints, longs, doubles, chars, strings,
// symbols, pointers) and reports what arrived: console lines, attribute
// properties, methods of each argument type and a perform routine whose
// words it checks.
#include "core/external/external.h"

#include <cstdio>

namespace {

struct bridges_object {
    t_pxobject ob; // host header
    long level;    // the attribute whose properties the format calls set
};

t_class* bridges_class = nullptr; // set once by main

// A constant the perform routine gets among its words, beyond 32 bits.
constexpr t_int bridges_word_value = t_int(-123456789012);

void* bridges_new(t_symbol*, long argc, t_atom*) {
    auto* x = static_cast<bridges_object*>(object_alloc(bridges_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    x->level = 0;
    char text[160];
    const int n =
        std::snprintf(text, sizeof text, "%d %ld %.17g %s %c %lu %p %hd", -7, 1234567890123L, 0.1,
                      "word", 'q', 4000000000UL, reinterpret_cast<void*>(0x1234), short(-3));
    object_post(x, "snprintf gave %d characters: %s", n, text);
    object_post(x,
                "post: int %d, long %ld, double %g, string %s, pointer %p, char %c, arguments %ld",
                42, -9876543210L, 2.5, "text", reinterpret_cast<void*>(0xbeef), 'z', argc);
    object_error(x, "error: %d %s %.3f %ld", 3, "three", 3.0, 1L << 40);
    return x;
}

void bridges_number(bridges_object* x, t_atom_long n) {
    object_post(x, "number %lld", static_cast<long long>(n));
}

void bridges_amount(bridges_object* x, double f) {
    object_post(x, "amount %.17g", f);
}

void bridges_word(bridges_object* x, t_symbol* s) {
    object_post(x, "word %s", s->s_name);
}

void bridges_list(bridges_object* x, t_symbol* s, long argc, t_atom*) {
    object_post(x, "list %s of %ld", s->s_name, argc);
}

// Writes 0.25 where every word arrived as registered, -1 elsewhere.
t_int* bridges_perform(t_int* w) {
    auto* x = reinterpret_cast<bridges_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    const bool ok = x && x->ob.z_count == 1 && w[5] == bridges_word_value && w[6] == 7;
    for (int32_t i = 0; i < n; ++i)
        out[i] = ok ? 0.25f : -1.0f;
    return w + 7;
}

void bridges_dsp(bridges_object* x, t_signal** sp, short*) {
    dsp_add(bridges_perform, 6, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n),
            bridges_word_value, t_int(7));
}

void bridges_assist(bridges_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "(signal) Ignored" : "(signal) 0.25");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.bridges~", as_method(bridges_new), as_method(z_dsp_free),
                           long(sizeof(bridges_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(bridges_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(bridges_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(bridges_number), "number", TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(bridges_amount), "amount", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(bridges_word), "word", TYPE_SYMBOL, TYPE_END);
    class_addmethod(c, as_method(bridges_list), "items", TYPE_LIST, TYPE_END);
    declare_attr(c, "level", ATTR_FIELD(bridges_object, level, "long"));
    class_attr_addattr_format(c, "level", "label", gensym("symbol"), 0, "s", gensym("Probe level"));
    class_attr_addattr_format(c, "level", "style", gensym("symbol"), 0, "ld", 5000000000L, -2L);
    class_attr_addattr_format(c, "level", "order", gensym("long"), 0, "fsl", 0.5, gensym("x"), 9L);
    // A message to a host object: nothing the host answers, but it comes
    // through the bridge with a pointer, a symbol and two words.
    object_method(nullptr, gensym("probe"), static_cast<void*>(c), gensym("y"), t_ptr_int(1),
                  t_ptr_int(2));
    register_class(c);
    bridges_class = c;
}
