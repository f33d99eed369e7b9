// The host operations of core/external/host_api.h, carried out for Pd. This
// half knows the host records and the class's routines; whatever concerns Pd
// it asks of the glue through pd/bridge.h. Every name here is renamed by
// pd/host_names.h, so nothing clashes with Pd's functions of the same names.
#include "pd/host_names.h"

#include "core/external/host_api.h"
#include "core/external/numeric.h"
#include "core/external/atom_access.h"
#include "pd/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

// Keeps the one class that the object's main registers, and turns calls from the glue into calls
// of that class's routines. Loading runs main, which fills the class record through class_new,
// class_addmethod and class_register; from then on the vxpd_host functions look routines up by
// name and cast them to the signature their registered types imply. A map ties each instance
// record to its Pd object, so that posts, inlets, outlets and perform routines reach the right
// box. Variables set around a call (the box being made, the record being compiled, the current
// inlet) supply what the host operations are not passed, so these calls must not overlap.
extern "C" int vxpd_class_main(); // the object's main, renamed

// One attribute: a field of the instance record, its type and clip filter.
struct attribute {
    // Compared without the leading '@', which attr_args_process strips from box text.
    std::string name;
    std::string type; // "long", "float32" or "char"
    // Bytes from the start of the instance record; apply_attr writes there directly, so it must
    // match the record's real layout and the type above.
    long offset = 0;
    // A bound applies only while its flag is set; attr_addfilter_clip sets both flags and both
    // bounds together.
    bool use_min = false, use_max = false;
    double min = 0, max = 0;
};

// The class as registered by the object's main. Each Pd external holds one.
struct t_class {
    std::string name;
    method new_routine = nullptr;
    method free_routine = nullptr;
    long size = 0;
    // Decides which signature vxpd_host_new calls new_routine with, so it must agree with the
    // routine's real parameters.
    short arg_type = TYPE_END;             // TYPE_END, TYPE_OPTIONAL_FLOAT, TYPE_LONG or TYPE_LIST
    std::map<std::string, method> methods; // by message name
    // Filled beside methods by class_addmethod. vxpd_host_message reads it to decide whether a
    // message may call the method and how.
    std::map<std::string, std::vector<long>> method_types; // argument types, by message name
    std::vector<attribute*> attrs;                         // in the order declared
    // Set by class_register and tested by vxpd_host_load; a second registration is refused once it
    // is true.
    bool registered = false;
};

namespace {

using new_none = void* (*)();
using new_float = void* (*)(double);
using new_long = void* (*)(t_atom_long);
using new_list = void* (*)(t_symbol*, long, t_atom*);
using free_fn = void (*)(void*);
using dsp_fn = void (*)(void*, t_signal**, short*);
using float_fn = void (*)(void*, double);
using int_fn = void (*)(void*, t_atom_long);
using none_fn = void (*)(void*);
using symbol_fn = void (*)(void*, t_symbol*);
using list_fn = void (*)(void*, t_symbol*, long, t_atom*);

// A number as it reaches an object: beyond the float range (Pd's inf) it is
// the largest float of its sign, as in the other host.
double float_range(double v) {
    // For example 1e39 becomes about 3.4028235e38, and -inf the same value negated. NaN fails both
    // comparisons and comes back unchanged.
    constexpr double m = std::numeric_limits<float>::max();
    return v > m ? m : v < -m ? -m : v;
}

// The cast checks nothing: F has to be the routine's true signature, since calling through another
// type is undefined. Callers therefore pick F from arg_type, from method_types or from a fixed
// message name.
template <class F> F call_as(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// Set by the first class_new and not replaced later; class_register turns down any other class.
t_class* the_class = nullptr;     // the one class of this external
std::map<void*, void*>* boxes;    // instance record -> its Pd object
// Non-null only inside vxpd_host_new. object_alloc stores it with the new record.
void* creating_box = nullptr;     // Pd object whose new routine is running
// Non-null only inside vxpd_host_dsp; dsp_add does nothing while it is null.
void* compiling_record = nullptr; // instance whose dsp method is running
long current_inlet = 0;           // inlet of the message being delivered

// Creates the map on first use and never deletes it, so it does not depend on the order in which
// static objects are built or destroyed.
std::map<void*, void*>& box_map() {
    if (!boxes) boxes = new std::map<void*, void*>;
    return *boxes;
}

// A pointer not in the map, such as null, falls back to the box being made, so a message posted
// from a new routine still names its box. Outside creation the result is then null, which the glue
// takes as the binding itself.
void* box_of(void* record) {
    auto it = box_map().find(record);
    return it == box_map().end() ? creating_box : it->second;
}

// Formats in two passes: the first only measures, the second writes. The measuring pass uses up
// its argument list, hence the copy. The buffer has one byte more than the text for the
// terminator, and the resize drops it again. If measuring fails, the raw format is returned.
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

// May run before any class exists, in which case the line has no class name in front; post_error,
// by contrast, needs the_class to be set.
void post_line(void* x, bool is_error, const char* format, va_list ap) {
    const std::string text =
        (the_class ? the_class->name + ": " : std::string()) + vformat(format ? format : "", ap);
    vxpd_glue_post(box_of(x), is_error ? 1 : 0, text.c_str());
}

void post_error(void* x, const std::string& text) {
    vxpd_glue_post(box_of(x), 1, (the_class->name + ": " + text).c_str());
}

attribute* find_attr(t_class* c, const char* name) {
    if (!c || !name) return nullptr;
    for (attribute* a : c->attrs)
        if (a->name == name) return a;
    return nullptr;
}

method find_method(const char* name) {
    auto it = the_class->methods.find(name);
    return it == the_class->methods.end() ? nullptr : it->second;
}

// A Pd number as a host atom: whole numbers become longs, as box text would
// give them in the other host; others floats.
t_atom to_atom(const vxpd_value& v) {
    // The bound is 2^63, the first double beyond the signed 64-bit range, so the cast to an
    // integer stays defined. 5.0 becomes the long 5 and 0.5 stays a float; infinity fails the
    // bound and NaN fails the equality, so both take the float branch.
    t_atom a{};
    if (v.is_symbol) {
        a.a_type = TYPE_SYMBOL;
        a.a_w.w_sym = gensym(v.text);
    } else if (std::floor(v.number) == v.number && std::fabs(v.number) < 9.2233720368547758e18) {
        a.a_type = TYPE_LONG;
        a.a_w.w_long = t_atom_long(v.number);
    } else {
        a.a_type = TYPE_FLOAT;
        a.a_w.w_float = t_atom_float(float_range(v.number));
    }
    return a;
}

std::vector<t_atom> to_atoms(int argc, const vxpd_value* argv) {
    std::vector<t_atom> out;
    for (int i = 0; i < argc; ++i)
        out.push_back(to_atom(argv[i]));
    return out;
}

bool is_attr_name(const t_atom& a) {
    return a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

// Stores one value into an attribute's field through its type and clip filter.
bool apply_attr(void* x, const std::string& name, const t_atom* av, long ac) {
    // Every refusal posts its reason at the object's box and leaves the field untouched.
    attribute* a = find_attr(the_class, name.c_str());
    if (!a) {
        post_error(x, "no attribute " + name);
        return false;
    }
    if (ac != 1) {
        post_error(x, "attribute " + name + " takes one value");
        return false;
    }
    if (av[0].a_type != TYPE_LONG && av[0].a_type != TYPE_FLOAT) {
        post_error(x, "attribute " + name + ": '" +
                          std::string(av[0].a_w.w_sym ? av[0].a_w.w_sym->s_name : "") +
                          "' is not a number");
        return false;
    }
    // A whole number that no bound changed is stored from the integer itself, clamped to the
    // field's width: 3000000000 into a "long" field gives 2147483647. Once a bound has changed it,
    // only d holds the right value: with a maximum of 2, an incoming 5 sets d to 2 and must be
    // stored from d.
    const bool is_long = av[0].a_type == TYPE_LONG;
    double d = float_range(is_long ? double(av[0].a_w.w_long) : double(av[0].a_w.w_float));
    bool clipped = false;
    if (a->use_min && d < a->min) d = a->min, clipped = true;
    if (a->use_max && d > a->max) d = a->max, clipped = true;
    // The fields are written as int32_t, float or int8_t, so "long" here means 32 bits whatever
    // the platform's long is. memcpy writes the bytes without assuming anything about the field's
    // declared type.
    char* field = static_cast<char*>(x) + a->offset;
    if (a->type == "long") {
        const int32_t v = is_long && !clipped
                              ? int32_t(std::clamp<int64_t>(av[0].a_w.w_long, INT32_MIN, INT32_MAX))
                              : saturate_trunc<int32_t>(d);
        std::memcpy(field, &v, sizeof v);
    } else if (a->type == "float32") {
        const float v = float(d);
        std::memcpy(field, &v, sizeof v);
    } else if (a->type == "char") {
        const int8_t v = is_long && !clipped
                             ? int8_t(std::clamp<int64_t>(av[0].a_w.w_long, INT8_MIN, INT8_MAX))
                             : saturate_trunc<int8_t>(d);
        std::memcpy(field, &v, sizeof v);
    } else {
        post_error(x, "attribute " + name + " has the unknown type " + a->type);
        return false;
    }
    return true;
}

} // namespace

// ------------------------------------------------------------ host operations

extern "C" {

// Equal texts give the same pointer, so symbols can be compared by address. Map nodes do not move
// when others are added, which keeps both the record and the key text that s_name points to valid.
// Null text counts as the empty string.
t_symbol* gensym(const char* text) {
    // Symbols live for the whole process: objects may keep the pointers.
    static auto* table = new std::map<std::string, t_symbol>;
    auto it = table->try_emplace(text ? text : "").first;
    it->second.s_name = const_cast<char*>(it->first.c_str());
    it->second.s_thing = nullptr;
    return &it->second;
}

// The size and routines are only recorded here; object_alloc and vxpd_host_new use them later. An
// argument type outside the three listed is treated as a list, so such a new routine must take the
// symbol, count and atoms.
t_class* class_new(const char* name, method newroutine, method freeroutine, long size, method,
                   short type, ...) {
    auto* c = new t_class;
    c->name = name ? name : "";
    c->new_routine = newroutine;
    c->free_routine = freeroutine;
    c->size = size;
    // The one argument type, if any; the closing 0 is not read.
    switch (type) {
    case TYPE_END:
    case TYPE_OPTIONAL_FLOAT:
    case TYPE_LONG:
        c->arg_type = type;
        break;
    default:
        c->arg_type = TYPE_LIST;
        break;
    }
    if (!the_class) the_class = c;
    return c;
}

// Adding a name again replaces both the routine and its types. The variable arguments are read as
// int, and the list must end in TYPE_END, as in "seed", TYPE_LONG, TYPE_END, which stores the
// single type TYPE_LONG.
t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
    if (!c || !name) return 1;
    c->methods[name] = m;
    // The argument types, ending in 0 (at most a handful).
    std::vector<long> types;
    va_list ap;
    va_start(ap, name);
    for (int i = 0; i < 8; ++i) {
        const int t = va_arg(ap, int);
        if (t == TYPE_END) break;
        types.push_back(t);
    }
    va_end(ap);
    c->method_types[name] = types;
    return 0;
}

// Nothing to prepare: vxpd_host_dsp finds the routine by the name "dsp".
void class_dspinit(t_class*) {}

// Call this after the "int" and "float" methods are added, because the glue is told at this moment
// whether they exist and makes the Pd class from that.
t_max_err class_register(t_symbol* name_space, t_class* c) {
    if (!c || !name_space || std::strcmp(name_space->s_name, "box") != 0) return 1;
    if (c != the_class || c->registered) return 1;
    c->registered = true;
    vxpd_class_info info{};
    info.name = c->name.c_str();
    info.int_method = c->methods.count("int") != 0;
    info.number_method = info.int_method || c->methods.count("float") != 0;
    vxpd_glue_make_class(&info);
    return 0;
}

void* object_alloc(t_class* c) {
    if (!c) return nullptr;
    // At least a whole host header is allocated, even when the class gave a smaller or negative
    // size.
    const size_t size = std::max<size_t>(size_t(std::max(c->size, 0L)), sizeof(t_pxobject));
    // The host header reads as all zero: enabled, no host state.
    void* x = std::aligned_alloc(16, (size + 15) / 16 * 16);
    if (!x) return nullptr;
    std::memset(x, 0, size);
    // This entry must exist before the new routine sets up inlets and outlets, since those look up
    // the box by record. It also lets vxpd_host_new find records that were allocated and then
    // abandoned.
    box_map()[x] = creating_box;
    return x;
}

// The count is held to 0..64 before it is narrowed to int for the glue.
void z_dsp_setup(t_pxobject* x, long signal_inlets) {
    vxpd_glue_signal_inlets(box_of(x), int(std::clamp(signal_inlets, 0L, 64L)));
}

void* outlet_new(void* x, const char*) {
    vxpd_glue_signal_outlet(box_of(x));
    return x; // any non-null handle; the objects do not keep it
}

// Pd takes an object out of its chain itself when the box goes.
void z_dsp_free(t_pxobject*) {}

// n counts the words after the routine, and each must be passed as a t_int, the type va_arg reads.
// The routine itself becomes word 0, so with n = 3 the chain gets four words and the perform
// routine finds its own at w[1] to w[3].
void dsp_add(t_perfroutine f, int n, ...) {
    if (!compiling_record || n < 0) return;
    std::vector<intptr_t> words{reinterpret_cast<intptr_t>(f)};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i)
        words.push_back(va_arg(ap, t_int));
    va_end(ap);
    vxpd_glue_dsp_add(box_of(compiling_record), words.data(), int(words.size()));
}

float sys_getsr(void) {
    return vxpd_glue_samplerate();
}

void* attr_offset_new(const char* name, const t_symbol* type, long, method, method, long offset) {
    auto* a = new attribute;
    a->name = name ? name : "";
    a->type = type ? type->s_name : "";
    a->offset = offset;
    return a;
}

// Keeps the pointer, not a copy, so a clip filter set afterwards through class_attr_get still
// takes effect.
t_max_err class_addattr(t_class* c, void* attr) {
    if (!c || !attr) return 1;
    c->attrs.push_back(static_cast<attribute*>(attr));
    return 0;
}

void* class_attr_get(t_class* c, t_symbol* name) {
    return find_attr(c, name ? name->s_name : nullptr);
}

t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax) {
    if (!attr) return 1;
    auto* a = static_cast<attribute*>(attr);
    a->min = min;
    a->max = max;
    a->use_min = usemin != 0;
    a->use_max = usemax != 0;
    return 0;
}

// Inspector entries mean nothing to Pd.
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char*, const t_symbol*,
                                   long, const char*) {
    // Only reports whether the attribute exists: 0 if it was added before, 1 if not.
    return find_attr(c, attrname) ? 0 : 1;
}

t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char*, const t_symbol*,
                                    long, const char*, ...) {
    return find_attr(c, attrname) ? 0 : 1;
}

// Gives ac when no attribute name is present, so the result is also the number of plain arguments
// in front.
long attr_args_offset(short ac, t_atom* av) {
    for (short i = 0; i < ac; ++i)
        if (is_attr_name(av[i])) return i;
    return ac;
}

void attr_args_process(void* x, short ac, t_atom* av) {
    // With "0.5 @ampdist 2" the walk starts at index 1, takes the name "ampdist", stops at j = 3
    // and hands over one value. A name with no value, or with several, reaches apply_attr with
    // that count and is refused there, and the walk goes on to the next name.
    long i = attr_args_offset(ac, av);
    while (i < ac) {
        const std::string name = av[i].a_w.w_sym->s_name + 1;
        long j = i + 1;
        while (j < ac && !is_attr_name(av[j]))
            ++j;
        apply_attr(x, name, av + i + 1, j - i - 1);
        i = j;
    }
}

long atom_gettype(const t_atom* a) {
    return atom_type_of(a);
}

t_atom_long atom_getlong(const t_atom* a) {
    return atom_long_of(a);
}

float atom_getfloatarg(short which, short argc, t_atom* argv) {
    return float(atom_float_arg_of(which, argc, argv));
}

// Means something only during a number's delivery; at other times it is 0.
long proxy_getinlet(void*) {
    return current_inlet;
}

// Pd has no 64-bit chain: registrations for it are dropped.
void* object_method(void*, t_symbol*, ...) {
    return nullptr;
}

// vxpd_host_dsp runs only the "dsp" method, so a class needs that one, with dsp_add, to be heard
// in Pd.
void dsp_add64(t_object*, t_object*, t_perfroutine64, long, void*) {}

t_ptr sysmem_newptr(t_ptr_size size) {
    // A request for 0 bytes still asks for one, so a null result means that memory ran out.
    return static_cast<char*>(std::malloc(size ? size_t(size) : 1));
}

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

// ------------------------------------------------------------ for the glue

int vxpd_host_load(void) {
    // Pd's class is made inside this call, when main reaches class_register.
    vxpd_class_main();
    return the_class && the_class->registered ? 0 : 1;
}

void* vxpd_host_new(void* box, int argc, const vxpd_value* argv) {
    t_class* c = the_class;
    std::vector<t_atom> atoms = to_atoms(argc, argv);
    // Has to be set before the new routine runs, because object_alloc ties the record to this box.
    creating_box = box;
    void* x = nullptr;
    // Arguments before the first attribute name are the creation arguments.
    const long positional =
        attr_args_offset(short(std::min<size_t>(atoms.size(), 32767)), atoms.data());
    switch (c->arg_type) {
    case TYPE_END:
        x = call_as<new_none>(c->new_routine)();
        break;
    case TYPE_OPTIONAL_FLOAT:
        x = call_as<new_float>(c->new_routine)(positional > 0 ? atom_float_arg_of(0, 1, atoms.data())
                                                              : 0.0);
        break;
    case TYPE_LONG:
        x = call_as<new_long>(c->new_routine)(positional > 0 ? atom_getlong(atoms.data()) : 0);
        break;
    default:
        // A list routine gets every atom, attribute settings included, and is expected to read
        // them itself, for instance through attr_args_process.
        x = call_as<new_list>(c->new_routine)(gensym(c->name.c_str()), long(atoms.size()),
                                              atoms.empty() ? nullptr : atoms.data());
        break;
    }
    // Classes that do not read attribute arguments themselves still report
    // settings in the box that they cannot take.
    if (x && c->arg_type != TYPE_LIST && positional < long(atoms.size()))
        post_error(x, "has no attributes");
    // A record the new routine gave up on is the host's to release.
    for (auto it = box_map().begin(); it != box_map().end();) {
        // Any record of this box other than the one returned is released without the free routine,
        // as it was never finished. With a null x that covers everything allocated for the box.
        // This relies on a box holding one instance at most.
        if (it->second == box && it->first != x) {
            std::free(it->first);
            it = box_map().erase(it);
        } else {
            ++it;
        }
    }
    creating_box = nullptr;
    return x;
}

void vxpd_host_free(void* record) {
    if (!record) return;
    // The free routine runs while the map entry still exists, so it can post to its box; the
    // memory goes last because the routine reads the record.
    if (the_class->free_routine) call_as<free_fn>(the_class->free_routine)(record);
    box_map().erase(record);
    std::free(record);
}

void vxpd_host_number(void* record, int inlet, double value, int as_int) {
    method m = find_method(as_int ? "int" : "float");
    bool use_int = as_int != 0;
    // When the class has only the other method, the number is converted for that one: a float sent
    // to a class with just "int" goes through saturate_trunc to a 32-bit integer. With neither
    // method it is dropped.
    if (!m) {
        m = find_method(as_int ? "float" : "int");
        use_int = !use_int;
    }
    if (!m) return;
    current_inlet = inlet;
    if (use_int)
        call_as<int_fn>(m)(record, t_atom_long(saturate_trunc<int32_t>(value)));
    else
        call_as<float_fn>(m)(record, float_range(value));
    // vxpd_host_message does not set the inlet, so without this reset a named message would seem
    // to arrive at the last number's inlet.
    current_inlet = 0;
}

int vxpd_host_message(void* record, const char* name, int argc, const vxpd_value* argv) {
    std::vector<t_atom> atoms = to_atoms(argc, argv);
    const std::string n = name;
    method m = find_method(name);
    auto t = the_class->method_types.find(n);
    // Methods typed TYPE_PRIVATE, such as "dsp" and "assist", have signatures of their own and
    // must not be called from a message. They, "int" and "float" are looked up as attributes
    // instead, and 0 tells the glue that the name is neither.
    const bool callable = m && n != "float" && n != "int" && t != the_class->method_types.end() &&
                          !(t->second.size() == 1 && t->second[0] == TYPE_PRIVATE);
    if (!callable) {
        if (!find_attr(the_class, name)) return 0;
        apply_attr(record, n, atoms.data(), long(atoms.size()));
        return 1;
    }
    const std::vector<long>& types = t->second;
    if (types.size() == 1 && types[0] == TYPE_LIST) {
        call_as<list_fn>(m)(record, gensym(name), long(atoms.size()),
                            atoms.empty() ? nullptr : atoms.data());
        return 1;
    }
    // The signatures above take one typed argument at most, so longer type lists are refused. Past
    // the next check the atoms match the types in number, zero or one, which makes reading
    // atoms[0] valid below.
    if (types.size() > 1) {
        post_error(record, n + ": Pd cannot call this method");
        return 1;
    }
    if (atoms.size() != types.size()) {
        post_error(record, n + " takes " + std::to_string(types.size()) + " argument" +
                               (types.size() == 1 ? "" : "s"));
        return 1;
    }
    if (types.empty()) {
        call_as<none_fn>(m)(record);
    } else if (types[0] == TYPE_LONG || types[0] == TYPE_FLOAT) {
        if (atoms[0].a_type == TYPE_SYMBOL) {
            post_error(record,
                       n + ": '" + std::string(atoms[0].a_w.w_sym->s_name) + "' is not a number");
        } else if (types[0] == TYPE_LONG) {
            call_as<int_fn>(m)(record, atom_getlong(atoms.data()));
        } else {
            call_as<float_fn>(m)(record, float_range(atom_float_arg_of(0, 1, atoms.data())));
        }
    } else if (types[0] == TYPE_SYMBOL) {
        if (atoms[0].a_type != TYPE_SYMBOL)
            post_error(record, n + " takes a symbol");
        else
            call_as<symbol_fn>(m)(record, atoms[0].a_w.w_sym);
    } else {
        post_error(record, n + ": Pd cannot call this method");
    }
    return 1;
}

void vxpd_host_dsp(void* record, int signal_inlets, float* const* vectors, int vector_size,
                   float sample_rate, const short* counts) {
    method m = find_method("dsp");
    if (!m) return;
    // One record per inlet plus one for the outlet. The vector has its full size from the start,
    // because growing it would move the records that the pointers refer to. With no signal inlets
    // the only record is the outlet's, so the class finds its output at sp[0].
    std::vector<t_signal> signals(size_t(signal_inlets) + 1);
    std::vector<t_signal*> records;
    for (int k = 0; k <= signal_inlets; ++k) {
        t_signal& s = signals[size_t(k)];
        s.s_n = vector_size;
        s.s_vec = vectors[k];
        s.s_sr = sample_rate;
        records.push_back(&s);
    }
    // A copy, because the dsp method takes a pointer to non-const counts. The counts and signal
    // records end with this call, so a dsp method may pass on s_vec and s_n but not the record's
    // address.
    std::vector<short> count(counts, counts + signal_inlets + 1);
    compiling_record = record;
    call_as<dsp_fn>(m)(record, records.data(), count.data());
    compiling_record = nullptr;
}

} // extern "C"
