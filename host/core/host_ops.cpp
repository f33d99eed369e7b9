// The host operations of core/external/host_api.h, as the plug-ins call
// them. Every one acts on the active core; whatever concerns the particular
// host goes to its Backend.
#include "host/core/internal.h"
#include "host/core/variadic.h"
#include "core/external/atom_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using vxcore::ArgType;
using vxcore::Attribute;
using vxcore::Core;

// The signal library's operations. On Windows MaxAPI.dll must not export
// them under their own names (the host's MaxAPI has none of them): they are
// defined here as vxaudio_NAME, and MaxAudio.dll forwards each NAME to that.
#if defined(_WIN32)
#define VX_AUDIO(name) vxaudio_##name
#else
#define VX_AUDIO(name) name
#endif

namespace {

// The active core. A host operation called with none running is a fault of
// the binding, with no console to tell: it stops the process.
Core& core() {
    Core* c = Core::active();
    if (!c) std::abort();
    return *c;
}

std::string vformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return format;
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(size_t(n));
    return out;
}

// One console line, formatted as printf would.
void post_line(void* x, bool is_error, const char* format, va_list ap) {
    Core& c = core();
    c.backend().post(c.object(x), is_error, vformat(format ? format : "", ap).c_str());
}

Attribute* find_attr(t_class* c, const char* name) {
    return c && name ? c->attribute(name) : nullptr;
}

void set_property(Attribute* a, const char* property, std::string value) {
    if (!a || !property) return;
    if (!std::strcmp(property, "order"))
        a->order = std::move(value);
    else if (!std::strcmp(property, "style"))
        a->style = std::move(value);
    else if (!std::strcmp(property, "label"))
        a->label = std::move(value);
}

} // namespace

extern "C" {

t_symbol* gensym(const char* text) {
    // Symbols live for the whole process: plug-ins may keep the pointers.
    static auto* table = new std::map<std::string, t_symbol>;
    auto it = table->try_emplace(text ? text : "").first;
    it->second.s_name = const_cast<char*>(it->first.c_str()); // never written
    return &it->second;
}

t_class* class_new(const char* name, method newroutine, method freeroutine, long size,
                   method menufun, short type, ...) {
    // The list after the first type is not read (see class_new_first_type).
    return vxcore::class_new_first_type(name, newroutine, freeroutine, size, menufun, type);
}

} // extern "C"

t_class* vxcore::class_new_first_type(const char* name, method newroutine, method freeroutine,
                                      long size, method, short type) {
    Core& k = core();
    auto* c = new t_class;
    c->name = name ? name : "";
    c->instance_size = size;
    c->new_routine = newroutine;
    c->free_routine = freeroutine;
    // The argument types end in 0; a class declares at most one, so the
    // first tells all and the rest of the list is not read.
    switch (type) {
    case TYPE_END:
        c->arg_type = ArgType::none;
        break;
    case TYPE_OPTIONAL_FLOAT:
        c->arg_type = ArgType::optional_float;
        break;
    case TYPE_OPTIONAL_LONG:
        c->arg_type = ArgType::optional_long;
        break;
    case TYPE_LONG:
        c->arg_type = ArgType::long_int;
        break;
    default:
        c->arg_type = ArgType::list;
        break;
    }
    k.state().classes.push_back(c);
    return c;
}

t_max_err vxcore::class_addmethod_va(t_class* c, method m, const char* name, va_list ap) {
    if (!c || !name) return 1;
    // The argument types end in 0; a method declares only a few.
    std::vector<long> types;
    for (int k = 0; k < 16; ++k) {
        const int t = va_arg(ap, int);
        if (t == TYPE_END) break;
        types.push_back(t);
    }
    c->methods[name] = m;
    c->method_types[name] = std::move(types);
    c->method_names.push_back(name);
    return 0;
}

extern "C" {

t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
    va_list ap;
    va_start(ap, name);
    const t_max_err e = vxcore::class_addmethod_va(c, m, name, ap);
    va_end(ap);
    return e;
}

void VX_AUDIO(class_dspinit)(t_class* c) {
    if (c) c->signal_class = true;
}

t_max_err class_register(t_symbol* name_space, t_class* c) {
    Core& k = core();
    if (!c || !name_space || std::strcmp(name_space->s_name, "box") != 0) return 1;
    c->registered = true;
    k.backend().class_registered(c);
    return 0;
}

void* object_alloc(t_class* c) {
    Core& k = core();
    if (!c) return nullptr;
    const size_t size =
        std::max<size_t>(size_t(std::max(c->instance_size, 0L)), sizeof(t_pxobject));
    void* x = k.backend().allocate_record(size);
    if (!x) return nullptr;
    // The header as the host lays it out; its message list is the class.
    auto* header = static_cast<t_pxobject*>(x);
    *header = t_pxobject{};
    header->z_ob.o_messlist = c;
    Core::State& st = k.state();
    st.objects[x] = vxcore::Object{x, c, st.creating_box, 0, 0, {}};
    st.created.push_back(x);
    return x;
}

void VX_AUDIO(z_dsp_setup)(t_pxobject* x, long signal_inlets) {
    Core& k = core();
    x->z_count = short(signal_inlets);
    if (vxcore::Object* o = k.object(x)) {
        o->signal_inlets = signal_inlets;
        k.backend().signal_inlets(*o, signal_inlets);
    }
}

void* outlet_new(void* x, const char*) {
    Core& k = core();
    vxcore::Object* o = k.object(x);
    if (!o) return nullptr;
    ++o->outlets;
    k.backend().signal_outlet(*o);
    return static_cast<char*>(x) + o->outlets; // any distinct non-null handle
}

void VX_AUDIO(z_dsp_free)(t_pxobject* x) {
    Core& k = core();
    if (vxcore::Object* o = k.object(x)) k.backend().leave_chain(*o);
}

void VX_AUDIO(dsp_add)(t_perfroutine f, int n, ...) {
    va_list ap;
    va_start(ap, n);
    vxcore::dsp_add_va(f, n, ap);
    va_end(ap);
}

float VX_AUDIO(sys_getsr)(void) {
    return core().backend().sample_rate();
}

void* attr_offset_new(const char* name, const t_symbol* type, long, method, method, long offset) {
    Core& k = core();
    auto* a = new Attribute;
    a->name = name ? name : "";
    a->type = type ? type->s_name : "";
    a->offset = offset;
    k.state().attributes.push_back(a);
    return a;
}

t_max_err class_addattr(t_class* c, void* attr) {
    if (!c || !attr) return 1;
    c->attrs.push_back(static_cast<Attribute*>(attr));
    return 0;
}

void* class_attr_get(t_class* c, t_symbol* name) {
    return find_attr(c, name ? name->s_name : nullptr);
}

t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax) {
    if (!attr) return 1;
    auto* a = static_cast<Attribute*>(attr);
    a->min = min;
    a->max = max;
    a->use_min = usemin != 0;
    a->use_max = usemax != 0;
    return 0;
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* property,
                                   const t_symbol*, long, const char* text) {
    Attribute* a = find_attr(c, attrname);
    if (!a) return 1;
    set_property(a, property, text ? text : "");
    return 0;
}

t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* property,
                                    const t_symbol* type, long flags, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const t_max_err e =
        vxcore::class_attr_addattr_format_va(c, attrname, property, type, flags, format, ap);
    va_end(ap);
    return e;
}

} // extern "C"

t_max_err vxcore::class_attr_addattr_format_va(t_class* c, const char* attrname,
                                               const char* property, const t_symbol*, long,
                                               const char* format, va_list ap) {
    Attribute* a = find_attr(c, attrname);
    if (!a || !format) return 1;
    // One value per format letter: s a symbol, l or d an integer, f a float.
    std::string value;
    for (const char* f = format; *f; ++f) {
        if (!value.empty()) value += ' ';
        switch (*f) {
        case 's': {
            t_symbol* s = va_arg(ap, t_symbol*);
            value += s ? s->s_name : "";
            break;
        }
        case 'l':
        case 'd':
            value += std::to_string(va_arg(ap, long));
            break;
        case 'f':
            value += std::to_string(va_arg(ap, double));
            break;
        default:
            break;
        }
    }
    set_property(a, property, value);
    return 0;
}

extern "C" {

long attr_args_offset(short ac, t_atom* av) {
    for (short i = 0; i < ac; ++i)
        if (vxcore::is_attr_atom(av[i])) return i;
    return ac;
}

void attr_args_process(void* x, short ac, t_atom* av) {
    Core& k = core();
    vxcore::Object* o = k.object(x);
    if (!o) return;
    std::vector<vxcore::Atom> args;
    for (short i = 0; i < ac; ++i)
        args.push_back(vxcore::from_atom(av[i]));
    // The settings, names and values, from the first name on are read.
    for (long i = attr_args_offset(ac, av); i < ac; ++i)
        vxcore::note_argument_read(av + i);
    for (const vxcore::Setting& s : vxcore::settings_of(args, size_t(attr_args_offset(ac, av)))) {
        const std::string why = vxcore::attr_problem(o->cls, s.name, s.values);
        if (why.empty())
            vxcore::store_attr(x, *o->cls->attribute(s.name), s.values[0]);
        else
            k.backend().post(o, true, vxcore::escape_controls(why).c_str());
    }
}

long atom_gettype(const t_atom* a) {
    return atom_type_of(a);
}

t_atom_long atom_getlong(const t_atom* a) {
    vxcore::note_argument_read(a);
    return atom_long_of(a);
}

float VX_AUDIO(atom_getfloatarg)(short which, short argc, t_atom* argv) {
    if (which >= 0 && which < argc) vxcore::note_argument_read(argv + which);
    return float(atom_float_arg_of(which, argc, argv));
}

long proxy_getinlet(void*) {
    return core().state().current_inlet;
}

// The one message the host core's objects understand: "dsp_add64" to the
// chain object, with the instance, the perform routine, flags and a user
// word, each passed at pointer width, during a dsp64 call. Anything else is
// dropped.
void* object_method(void* x, t_symbol* s, ...) {
    va_list ap;
    va_start(ap, s);
    void* r = vxcore::object_method_va(x, s, ap);
    va_end(ap);
    return r;
}

void VX_AUDIO(dsp_add64)(t_object* chain, t_object*, t_perfroutine64 f, long flags,
                         void* userparam) {
    Core& k = core();
    Core::State& st = k.state();
    if (chain == k.chain_object() && st.compiling && st.compiling64)
        k.backend().perform_routine64(*st.compiling, f, flags, userparam);
}

t_ptr sysmem_newptr(t_ptr_size size) {
    return static_cast<char*>(core().backend().allocate_block(size_t(size)));
}

void sysmem_freeptr(void* block) {
    if (block) core().backend().release_block(block);
}

void object_post(void* x, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    post_line(x, false, format, ap);
    va_end(ap);
}

void object_error(void* x, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    post_line(x, true, format, ap);
    va_end(ap);
}

} // extern "C"

void vxcore::dsp_add_va(t_perfroutine f, int n, va_list ap) {
    Core& k = core();
    Core::State& st = k.state();
    // The 64-bit chain takes 64-bit routines only.
    if (!st.compiling || st.compiling64 || n < 0) return;
    std::vector<t_int> words{reinterpret_cast<t_int>(f)};
    for (int i = 0; i < n; ++i)
        words.push_back(va_arg(ap, t_int));
    k.backend().perform_routine(*st.compiling, words.data(), int(words.size()));
}

void* vxcore::object_method_va(void* x, t_symbol* s, va_list ap) {
    Core& k = core();
    Core::State& st = k.state();
    if (x != k.chain_object() || s != gensym("dsp_add64")) return nullptr;
    va_arg(ap, void*); // the instance: the one whose dsp64 method runs
    auto f = va_arg(ap, t_perfroutine64);
    const auto flags = long(va_arg(ap, t_ptr_int));
    void* userparam = va_arg(ap, void*);
    if (st.compiling && st.compiling64)
        k.backend().perform_routine64(*st.compiling, f, flags, userparam);
    return nullptr;
}

void vxcore::object_post_va(void* x, const char* format, va_list ap) {
    post_line(x, false, format, ap);
}

void vxcore::object_error_va(void* x, const char* format, va_list ap) {
    post_line(x, true, format, ap);
}
