// The host operations, as the plug-ins call them. Every operation acts on
// the one active Host.
#include "host/host_impl.h"
#include "core/external/atom_access.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using vxhost::active;
using vxhost::ArgType;
using vxhost::Attribute;

// The signal library's operations. On Windows MaxAPI.dll must not export
// them under their own names (the host's MaxAPI has none of them): they are
// defined here as vxaudio_NAME, and MaxAudio.dll forwards each NAME to that.
#if defined(_WIN32)
#define VX_AUDIO(name) vxaudio_##name
#else
// Elsewhere the macro leaves the name as it is, so with the C linkage below each operation is
// exported under the very name that plug-ins import.
#define VX_AUDIO(name) name
#endif

namespace {

// Symbols live for the whole process: plug-ins may keep the pointers.
std::map<std::string, t_symbol>& symbol_table() {
    // Never deleted, so no destructor at exit can invalidate a symbol that a plug-in still holds.
    // Map nodes do not move when others are added, which keeps both the t_symbol and its key text
    // at a fixed address.
    static auto* table = new std::map<std::string, t_symbol>;
    return *table;
}

// Formats in two passes, one to measure and one to write. The first pass uses up its argument
// list, hence the copy. If measuring fails, the raw format text is returned, so a message still
// appears.
std::string vformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return format;
    // vsnprintf also writes a terminating zero: "abc" measures 3, needs 4 bytes, and is cut back
    // to 3 afterwards.
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(size_t(n));
    return out;
}

Attribute* find_attr(t_class* c, const char* name) {
    return name ? vxhost::find_attribute(c, name) : nullptr;
}

void require_host(const char* op);

// One console line, formatted as printf would.
void post_line(void* x, bool is_error, const char* format, va_list ap) {
    // Must come before `active` is used below; the flag picks the operation name that the abort
    // message shows.
    require_host(is_error ? "object_error" : "object_post");
    active->post(x, is_error, vformat(format ? format : "", ap));
}

// Aborts instead of returning an error, so code after a call to this may use `active` without a
// check. The message goes straight to stderr, as there is no host to post it.
void require_host(const char* op) {
    if (!active) {
        std::fprintf(stderr, "vx host: %s called with no host running\n", op);
        std::abort();
    }
}

} // namespace

extern "C" {

// Equal texts give the same pointer, so symbols can be compared by address, as object_method does.
// A null text counts as the empty one.
t_symbol* gensym(const char* text) {
    auto& table = symbol_table();
    // try_emplace leaves an existing entry alone, so a repeated name finds its first symbol.
    // s_name then points into the map's own key, not at the caller's text, which may go away.
    auto it = table.try_emplace(text ? text : "").first;
    it->second.s_name = const_cast<char*>(it->first.c_str()); // never written
    return &it->second;
}

// Creates the class record and hands it to the active host's list. It cannot be looked up through
// by_name until class_register has run. The unnamed method parameter is ignored.
t_class* class_new(const char* name, method newroutine, method freeroutine, long size, method,
                   short type, ...) {
    require_host("class_new");
    auto* c = new t_class;
    c->info.name = name ? name : "";
    c->info.instance_size = size;
    c->new_routine = newroutine;
    c->free_routine = freeroutine;
    // The argument types end in 0; a class declares at most one, so the
    // first tells all and the rest of the list is not read.
    switch (type) {
    case TYPE_END:
        c->info.arg_type = ArgType::none;
        break;
    case TYPE_OPTIONAL_FLOAT:
        c->info.arg_type = ArgType::optional_float;
        break;
    case TYPE_LONG:
        c->info.arg_type = ArgType::long_int;
        break;
    // Every other type code, whatever it is, makes the class take a plain argument list.
    default:
        c->info.arg_type = ArgType::list;
        break;
    }
    active->classes.push_back(c);
    return c;
}

t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
    if (!c || !name) return 1;
    // The argument types end in 0; a method declares only a few.
    std::vector<long> types;
    va_list ap;
    va_start(ap, name);
    // Reads up to TYPE_END, which is not stored, or 16 types at most. TYPE_FLOAT, TYPE_END thus
    // keeps one entry.
    for (int k = 0; k < 16; ++k) {
        const int t = va_arg(ap, int);
        if (t == TYPE_END) break;
        types.push_back(t);
    }
    va_end(ap);
    c->methods[name] = m;
    c->method_types[name] = std::move(types);
    c->info.methods.push_back(name);
    return 0;
}

void VX_AUDIO(class_dspinit)(t_class* c) {
    if (c) c->info.signal_class = true;
}

// Accepts the name space "box" only and returns 1 for another one or for a null argument.
t_max_err class_register(t_symbol* name_space, t_class* c) {
    require_host("class_register");
    if (!c || !name_space || std::strcmp(name_space->s_name, "box") != 0) return 1;
    c->info.registered = true;
    // Copies the attributes as they stand now, so ranges, labels and other properties must be set
    // before registration to show up in info. Clearing first keeps a second registration from
    // doubling the entries.
    c->info.attributes.clear();
    for (Attribute* a : c->attrs)
        c->info.attributes.push_back(*a);
    active->by_name[c->info.name] = c;
    return 0;
}

void* object_alloc(t_class* c) {
    require_host("object_alloc");
    if (!c) return nullptr;
    // Lets the host make an allocation fail on demand. New routines must therefore check for null
    // before they touch the instance, as lfnoise_alloc does.
    if (active->take_alloc_failure()) return nullptr;
    // A negative instance size counts as 0, and the result is never below a t_pxobject, so the
    // header written further down fits whatever size the class declared.
    const size_t size =
        std::max<size_t>(size_t(std::max(c->info.instance_size, 0L)), sizeof(t_pxobject));
    // Fields the new routine leaves unset are not zero: a fixed pattern makes
    // reliance on them show.
    void* x = vxhost::platform::aligned_block(size);
    if (!x) return nullptr;
    std::memset(x, 0xA5, size);
    // The header as the host lays it out; its message list is the class.
    auto* header = static_cast<t_pxobject*>(x);
    *header = t_pxobject{};
    header->z_ob.o_messlist = c;
    // z_dsp_setup, outlet_new and attr_args_process find the instance through this entry, so they
    // have an effect on the host's record only after object_alloc.
    active->objects[x].cls = c;
    active->last_alloc = x;
    return x;
}

void VX_AUDIO(z_dsp_setup)(t_pxobject* x, long signal_inlets) {
    require_host("z_dsp_setup");
    // The count goes to two places: the header, which the plug-in can read, and the host's own
    // record. An instance the host does not know gets the header field only.
    x->z_count = short(signal_inlets);
    auto it = active->objects.find(x);
    if (it != active->objects.end()) it->second.signal_inlets = signal_inlets;
}

void* outlet_new(void* x, const char*) {
    require_host("outlet_new");
    auto it = active->objects.find(x);
    if (it == active->objects.end()) return nullptr;
    ++it->second.outlets;
    // The handle is the instance address plus the outlet's number: x + 1 for the first, x + 2 for
    // the second. It is only a token and must not be read through.
    return reinterpret_cast<char*>(x) + it->second.outlets; // any distinct non-null handle
}

// Serves as the free routine of signal classes. It takes the instance off the schedule but does
// not itself release the memory.
void VX_AUDIO(z_dsp_free)(t_pxobject* x) {
    require_host("z_dsp_free");
    active->unschedule(x);
}

void VX_AUDIO(dsp_add)(t_perfroutine f, int n, ...) {
    require_host("dsp_add");
    // The routine goes in front, so its arguments start at index 1. With n = 4, lfnoise1_perform
    // finds them at w[1] to w[4] and returns w + 5, just past its own words. Each argument is read
    // as a t_int, so callers must pass it at that width.
    std::vector<t_int> words{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i)
        words.push_back(va_arg(ap, t_int));
    va_end(ap);
    active->schedule(std::move(words));
}

float VX_AUDIO(sys_getsr)(void) {
    require_host("sys_getsr");
    return active->host->sample_rate();
}

// The new attribute belongs to no class yet; class_addattr attaches it. The flags and both
// accessor methods are ignored, so only name, type and offset are recorded.
void* attr_offset_new(const char* name, const t_symbol* type, long, method, method, long offset) {
    require_host("attr_offset_new");
    auto* a = new Attribute;
    a->name = name ? name : "";
    a->type = type ? type->s_name : "";
    a->offset = offset;
    active->attributes.push_back(a);
    return a;
}

t_max_err class_addattr(t_class* c, void* attr) {
    if (!c || !attr) return 1;
    // Stores the pointer, not a copy, so a filter or property set later still reaches the class
    // until class_register takes its copies.
    c->attrs.push_back(static_cast<Attribute*>(attr));
    return 0;
}

void* class_attr_get(t_class* c, t_symbol* name) {
    return find_attr(c, name ? name->s_name : nullptr);
}

// Only records the limits; no value is clamped here. With usemin 1 and usemax 0, `min` is marked
// for use and `max` is stored but marked unused.
t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax) {
    if (!attr) return 1;
    auto* a = static_cast<Attribute*>(attr);
    a->min = min;
    a->max = max;
    a->use_min = usemin != 0;
    a->use_max = usemax != 0;
    return 0;
}

// Properties other than these three are dropped without an error, and the callers still return 0.
static void set_property(Attribute* a, const char* property, std::string value) {
    if (!a || !property) return;
    if (!std::strcmp(property, "order"))
        a->order = std::move(value);
    else if (!std::strcmp(property, "style"))
        a->style = std::move(value);
    else if (!std::strcmp(property, "label"))
        a->label = std::move(value);
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* property,
                                   const t_symbol*, long, const char* text) {
    Attribute* a = find_attr(c, attrname);
    if (!a) return 1;
    // The text is stored as given, without being parsed. A null text becomes an empty value.
    set_property(a, property, text ? text : "");
    return 0;
}

t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* property,
                                    const t_symbol*, long, const char* format, ...) {
    Attribute* a = find_attr(c, attrname);
    if (!a || !format) return 1;
    // One value per format letter: s a symbol, l or d an integer, f a float.
    std::string value;
    va_list ap;
    va_start(ap, format);
    // Joins the values with spaces: format "sl" with the symbol foo and 3L gives "foo 3". An
    // unknown letter takes no argument from the list.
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
            // Read as long for both letters, so even for 'd' the caller must pass a long.
            value += std::to_string(va_arg(ap, long));
            break;
        case 'f':
            // std::to_string writes six decimals, so 0.5 becomes "0.500000".
            value += std::to_string(va_arg(ap, double));
            break;
        default:
            break;
        }
    }
    va_end(ap);
    set_property(a, property, value);
    return 0;
}

// Index of the first symbol that begins with '@', or ac if there is none. For the atoms 440 @mode
// 1 it is 1, so the ordinary arguments are those before that index.
long attr_args_offset(short ac, t_atom* av) {
    for (short i = 0; i < ac; ++i)
        if (av[i].a_type == short(TYPE_SYMBOL) && av[i].a_w.w_sym &&
            av[i].a_w.w_sym->s_name[0] == '@')
            return i;
    return ac;
}

void attr_args_process(void* x, short ac, t_atom* av) {
    require_host("attr_args_process");
    auto it = active->objects.find(x);
    if (it == active->objects.end()) return;
    t_class* c = it->second.cls;
    // From here on, i is either the index of an '@' symbol or ac. That is why the loop can use
    // w_sym without testing the atom's type.
    long i = attr_args_offset(ac, av);
    while (i < ac) {
        const std::string name = av[i].a_w.w_sym->s_name + 1;
        std::vector<vxhost::Atom> values;
        long j = i + 1;
        // Collects values up to the next '@' name. For @a 1 2 @b 3, i = 0 stops at j = 3 with two
        // values, and the next round starts at @b. A name with nothing after it gets an empty
        // list.
        for (; j < ac; ++j) {
            const t_atom& a = av[j];
            if (a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@') break;
            values.push_back(vxhost::from_atom(a));
        }
        std::string error;
        // A rejected attribute is posted as an error on the object, and the loop goes on with the
        // next one.
        if (!active->apply_attr(x, c, name, values, &error)) active->post(x, true, error);
        i = j;
    }
}

long atom_gettype(const t_atom* a) {
    return atom_type_of(a);
}

t_atom_long atom_getlong(const t_atom* a) {
    return atom_long_of(a);
}

float VX_AUDIO(atom_getfloatarg)(short which, short argc, t_atom* argv) {
    return float(atom_float_arg_of(which, argc, argv));
}

long proxy_getinlet(void*) {
    require_host("proxy_getinlet");
    return active->current_inlet;
}

// The one message the stand-in host's objects understand: "dsp_add64" to
// the chain object, with the instance, the perform routine, flags and a
// user word, each passed at pointer width. Anything else is dropped.
void* object_method(void* x, t_symbol* s, ...) {
    require_host("object_method");
    // Comparing pointers is enough, because gensym returns one symbol per text.
    if (x != active->chain() || s != gensym("dsp_add64")) return nullptr;
    va_list ap;
    va_start(ap, s);
    void* object = va_arg(ap, void*);
    auto f = va_arg(ap, t_perfroutine64);
    // Read at pointer width first and then narrowed, since long has only 32 bits on 64-bit
    // Windows. The va_arg reads must keep the order in which the caller passes the values.
    const auto flags = long(va_arg(ap, t_ptr_int));
    void* userparam = va_arg(ap, void*);
    va_end(ap);
    active->schedule64(object, f, flags, userparam);
    return nullptr;
}

void VX_AUDIO(dsp_add64)(t_object* chain, t_object* x, t_perfroutine64 f, long flags,
                         void* userparam) {
    require_host("dsp_add64");
    // Ends in the same schedule64 call as the "dsp_add64" message; a chain other than the active
    // host's is ignored.
    if (chain != active->chain()) return;
    active->schedule64(x, f, flags, userparam);
}

t_ptr sysmem_newptr(t_ptr_size size) {
    require_host("sysmem_newptr");
    if (active->take_sysmem_failure()) return nullptr;
    // A size of 0 still asks for one byte, so null means failure and nothing else. The contents
    // are not initialized.
    return static_cast<char*>(std::malloc(size ? size_t(size) : 1));
}

// Needs no running host, so blocks can still be released after it is gone. Null is accepted, as
// free does nothing with it.
void sysmem_freeptr(void* block) {
    std::free(block);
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
