// The host operations, as the plug-ins call them, and the core that the
// bindings drive. Everything that concerns a particular host goes through
// the active core's Backend.
#include "host/core/host_core.h"
#include "core/external/atom_access.h"
#include "core/external/numeric.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

namespace vxcore {

// ---------------------------------------------------------------- values

Atom Atom::of_long(int64_t v) {
    // The fields run kind, integer, float, text. The one that matches kind holds the value and the
    // rest stay zero or empty.
    return Atom{Long, v, 0, {}};
}
Atom Atom::of_float(double v) {
    return Atom{Float, 0, v, {}};
}
Atom Atom::of_symbol(std::string v) {
    return Atom{Symbol, 0, 0, std::move(v)};
}

// Clamps so that a later cast to float stays in range: 1e39 becomes about 3.4e38, and an infinity
// becomes the largest float of its sign. A NaN fails both comparisons and comes back as it was.
double float_range(double v) {
    constexpr double m = std::numeric_limits<float>::max();
    return v > m ? m : v < -m ? -m : v;
}

// Classifies one word by its spelling: "12" and "+5" become integers, "1e3" and ".5" floats, and
// "-", "1.2.3" and "inf" symbols. A word becomes a number when all of it parses as one.
Atom parse_atom(std::string_view w) {
    if (w.empty()) return Atom::of_symbol("");
    // An integer: optional sign, then digits only.
    size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    // The size test turns away a lone sign, because all_of is true on an empty range.
    const bool digits = i < w.size() && std::all_of(w.begin() + i, w.end(),
                                                    [](char ch) { return ch >= '0' && ch <= '9'; });
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string text(w);
    if (digits) {
        int64_t v = 0;
        // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
        const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
        auto [p, ec] = std::from_chars(first, text.c_str() + text.size(), v);
        if (ec == std::errc() && p == text.c_str() + text.size()) return Atom::of_long(v);
        // Reached when the digits do not fit in 64 bits. 9223372036854775808, one above the
        // largest int64_t, becomes a float of about 9.22e18.
        return Atom::of_float(std::strtod(text.c_str(), nullptr));
    }
    // A number with a point or an exponent; inf and nan words stay symbols.
    // Beyond the float range it is the largest float of its sign.
    const bool numeric_start =
        i < w.size() &&
        (std::isdigit(static_cast<unsigned char>(w[i])) ||
         (w[i] == '.' && i + 1 < w.size() && std::isdigit(static_cast<unsigned char>(w[i + 1]))));
    if (numeric_start) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1.5x" leaves end short of the
        // text and falls through to a symbol.
        if (end == text.c_str() + text.size()) return Atom::of_float(float_range(v));
    }
    return Atom::of_symbol(text);
}

// Splits on white space with no quoting, so a symbol made here cannot contain a space. Empty or
// blank text gives an empty list.
std::vector<Atom> parse_atoms(std::string_view text) {
    std::vector<Atom> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word)
        out.push_back(parse_atom(word));
    return out;
}

// A bare "@" counts as a name too. settings_of then yields an empty name, which attr_problem
// refuses with its own message.
bool is_attr_name(const Atom& a) {
    return a.kind == Atom::Symbol && !a.s.empty() && a.s[0] == '@';
}

namespace {

// The same test on a host atom, for attr_args_offset.
bool is_attr_atom(const t_atom& a) {
    // The symbol pointer is tested before its text is read, so a symbol atom with a null pointer
    // simply does not match.
    return a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

// An integer into the range of I, saturating at its bounds.
template <class I> I saturate_int(int64_t v) {
    // The clamp is done in 64 bits, before the narrowing cast, so the cast cannot wrap: 300 into
    // int8_t gives 127, not 44.
    return I(std::clamp<int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

} // namespace

// Converts one for one, so an index into the result is the same index into the input. Numbers out
// of the host's range are clamped rather than refused.
std::vector<t_atom> to_atoms(const std::vector<Atom>& atoms) {
    std::vector<t_atom> out;
    for (const Atom& a : atoms) {
        t_atom t{};
        switch (a.kind) {
        case Atom::Long:
            t.a_type = TYPE_LONG;
            t.a_w.w_long = saturate_int<t_atom_long>(a.l);
            break;
        case Atom::Float:
            t.a_type = TYPE_FLOAT;
            t.a_w.w_float = t_atom_float(float_range(a.f));
            break;
        case Atom::Symbol:
            t.a_type = TYPE_SYMBOL;
            // gensym's symbols outlive the vector, so a plug-in may keep the symbol pointer even
            // after the atoms are gone.
            t.a_w.w_sym = gensym(a.s.c_str());
            break;
        }
        out.push_back(t);
    }
    return out;
}

// The reverse of to_atoms. A null symbol becomes empty text, since a std::string cannot be built
// from a null pointer.
Atom from_atom(const t_atom& a) {
    if (a.a_type == TYPE_LONG) return Atom::of_long(a.a_w.w_long);
    if (a.a_type == TYPE_FLOAT) return Atom::of_float(a.a_w.w_float);
    return Atom::of_symbol(a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
}

std::string escape_controls(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // Going through unsigned char keeps bytes of 0x80 and above, such as those of UTF-8 text,
        // out of the control range where char is signed.
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != 0x7f) {
            out += ch;
            continue;
        }
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\r')
            out += "\\r";
        else {
            // The longest result is four characters, as in "\x1b", plus the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
            out += hex;
        }
    }
    return out;
}

const char* arg_type_name(ArgType t) {
    switch (t) {
    case ArgType::none:
        return "none";
    case ArgType::optional_float:
        return "optional float";
    case ArgType::long_int:
        return "long";
    case ArgType::list:
        return "list";
    }
    // Reached when t holds a value outside the enumerators above.
    return "?";
}

// ---------------------------------------------------------------- back-end defaults

void* Backend::allocate_record(std::size_t size) {
    // The nothrow form reports failure as null, which object_alloc passes on to the plug-in
    // instead of letting an exception cross its C interface.
    void* x = ::operator new(size, std::align_val_t(16), std::nothrow);
    // Plug-in fields start at zero, including those its new routine does not set.
    if (x) std::memset(x, 0, size);
    return x;
}

// The alignment must match the one given to operator new in allocate_record, so a back end that
// overrides one of the pair has to override the other.
void Backend::release_record(void* record) {
    ::operator delete(record, std::align_val_t(16));
}

void* Backend::allocate_block(std::size_t size) {
    // malloc(0) may return null, so at least one byte is asked for. Null then means failure and
    // nothing else.
    return std::malloc(size ? size : 1);
}

void Backend::release_block(void* block) {
    std::free(block);
}

// ---------------------------------------------------------------- state

struct Core::State {
    std::vector<t_class*> classes;        // every class made
    std::vector<Attribute*> attributes;   // every attribute made
    // A std::map keeps its nodes in place when others are added or erased, so an Object pointer,
    // such as the one in compiling, stays good until its own record is erased.
    std::map<void*, Object> objects;      // live instances
    void* creating_box = nullptr;         // box of the create() under way
    std::vector<void*> created;           // records allocated during it
    Object* compiling = nullptr;          // object whose dsp or dsp64 method runs
    bool compiling64 = false;             // ... and it is dsp64
    long current_inlet = 0;               // inlet of the message being delivered
    alignas(16) unsigned char chain[64] = {}; // the chain object; only its address matters
};

namespace {

// The extern "C" operations carry no host parameter and find the core through this pointer, which
// the constructor sets and the destructor clears.
Core* active_core = nullptr;

using new_none = void* (*)();
using new_float = void* (*)(double);
using new_long = void* (*)(t_atom_long);
using new_list = void* (*)(t_symbol*, long, t_atom*);
using free_fn = void (*)(void*);
using dsp_fn = void (*)(void*, t_signal**, short*);
using dsp64_fn = void (*)(void*, t_object*, short*, double, long, long);
using none_fn = void (*)(void*);
using symbol_fn = void (*)(void*, t_symbol*);
using list_fn = void (*)(void*, t_symbol*, long, t_atom*);
using assist_fn = void (*)(void*, void*, long, long, char*);
using float_fn = void (*)(void*, double);
using int_fn = void (*)(void*, t_atom_long);

// A routine handed over as `method`, called with the signature its message declares.
template <class F> F call_as(method m) {
    // Nothing checks F against the routine's real signature at run time. Each caller picks it from
    // the class's arg_type, the declared method types or the fixed form of a standard message.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// Sets *error, when asked for, to the class's name and `text`, with the
// control characters escaped.
bool fail(std::string* error, const t_class* c, const std::string& text) {
    // The result is false in every case, so a caller that returns bool can report and leave in one
    // statement. A null class drops the name prefix.
    if (error) *error = escape_controls((c ? c->name + ": " : std::string()) + text);
    return false;
}

// Why `values` cannot be the value of the attribute `name`, or "" when they can.
std::string attr_problem(const t_class* c, const std::string& name,
                         const std::vector<Atom>& values) {
    // The order of the tests matters: the attribute is known to exist before its type is read, and
    // the count is known to be one before values[0] is touched.
    if (name.empty()) return "no attribute name after '@'";
    const Attribute* a = c->attribute(name);
    if (!a) return "no attribute " + name;
    // These three types are the ones store_attr and get_attr know how to write and read. A new
    // type has to be added in all three places.
    if (a->type != "long" && a->type != "float32" && a->type != "char")
        return "attribute " + name + " has the unknown type " + a->type;
    if (values.size() != 1) return "attribute " + name + " takes one value";
    if (!values[0].is_number()) return "attribute " + name + ": '" + values[0].s + "' is not a number";
    return "";
}

// Writes a checked value through the attribute's clip filter and type.
void store_attr(void* record, const Attribute& a, const Atom& v) {
    // The value must have passed attr_problem, because an unsupported type would write nothing
    // here. With a clip of 0 to 10, the integer 12 makes d 10 and sets clipped, so 10 is stored
    // instead of the original 12.
    double d = float_range(v.number());
    bool clipped = false;
    // The maximum is applied last, so it wins if the two bounds cross.
    if (a.use_min && d < a.min) d = a.min, clipped = true;
    if (a.use_max && d > a.max) d = a.max, clipped = true;
    char* field = static_cast<char*>(record) + a.offset;
    const bool exact = v.kind == Atom::Long && !clipped; // an integer kept as it is
    if (a.type == "long") {
        // A "long" attribute is a 32-bit field in the record, whatever the size of long on the
        // platform. Writing more would run over the field after it.
        const int32_t value = exact ? saturate_int<int32_t>(v.l) : saturate_trunc<int32_t>(d);
        // memcpy is used because the field is known just by its byte offset, with nothing promised
        // about its alignment.
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "float32") {
        const float value = float(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "char") {
        const int8_t value = exact ? saturate_int<int8_t>(v.l) : saturate_trunc<int8_t>(d);
        std::memcpy(field, &value, sizeof value);
    }
}

// The settings of box text, from the first attribute name on: each name
// with the values up to the next name.
struct Setting {
    std::string name;
    std::vector<Atom> values;
};
// Given the atoms "@gain 1 @mode 2 3" it returns gain with one value and mode with two.
// args[first] must be an attribute name, or first must equal the size, which gives an empty
// result. Counting the values is left to attr_problem.
std::vector<Setting> settings_of(const std::vector<Atom>& args, size_t first) {
    std::vector<Setting> out;
    for (size_t i = first; i < args.size();) {
        size_t j = i + 1;
        while (j < args.size() && !is_attr_name(args[j]))
            ++j;
        // substr(1) drops the '@'. The values run from i + 1 up to but not including j, so a name
        // directly followed by another gets an empty list.
        out.push_back({args[i].s.substr(1), {args.begin() + long(i) + 1, args.begin() + long(j)}});
        i = j;
    }
    return out;
}

} // namespace

} // namespace vxcore

method t_class::find_method(std::string_view n) const {
    // Null means either that the name was not added or that it was added with a null routine.
    // Callers treat both as not understood.
    auto it = methods.find(std::string(n));
    return it == methods.end() ? nullptr : it->second;
}

vxcore::Attribute* t_class::attribute(std::string_view n) const {
    // Attributes are searched in the order they were added, so the first of two with the same name
    // is the one found.
    for (vxcore::Attribute* a : attrs)
        if (a->name == n) return a;
    return nullptr;
}

namespace vxcore {

// ---------------------------------------------------------------- Core

Core::Core(Backend& backend) : backend_(backend), state_(std::make_unique<State>()) {
    // The host operations reach their core through one global pointer, so a second core would
    // receive the calls of the first one's objects.
    if (active_core) {
        std::fprintf(stderr, "vx host: only one host may run at a time\n");
        std::abort();
    }
    active_core = this;
}

// The back end must outlive the core, since records are handed back to it here.
Core::~Core() {
    // Records still live (made without a box, or left by the binding) are
    // released without their free routine: the plug-in code may be gone.
    for (auto& [record, o] : state_->objects)
        backend_.release_record(record);
    for (t_class* c : state_->classes)
        delete c;
    // Attributes are deleted from the list of all made, not through the classes. Each goes exactly
    // once, even if it was added to several classes or to none.
    for (Attribute* a : state_->attributes)
        delete a;
    active_core = nullptr;
}

Core* Core::active() {
    return active_core;
}

// The pointer serves just as a key and is not dereferenced, so a stale or foreign pointer that is
// not in the map gives null. The methods below use this to tell whether a record is live.
Object* Core::object(void* record) {
    auto it = state_->objects.find(record);
    return it == state_->objects.end() ? nullptr : &it->second;
}

t_object* Core::chain_object() {
    return reinterpret_cast<t_object*>(state_->chain);
}

// Checks the box text, calls the new routine in the form arg_type declares, then settles which
// records survive. On each failure it returns null and sets the error. On success the record stays
// registered until destroy.
void* Core::create(t_class* c, const std::vector<Atom>& args, void* box, std::string* error) {
    // The host counts arguments in a short.
    if (args.size() > size_t(SHRT_MAX)) {
        fail(error, c,
             "box text has " + std::to_string(args.size()) + " arguments; the host takes at most " +
                 std::to_string(SHRT_MAX) + " arguments");
        return nullptr;
    }
    // Attribute settings, checked as attr_args_process will apply them, so
    // that a bad one refuses the box before the new routine runs.
    const size_t first_attr =
        size_t(std::find_if(args.begin(), args.end(), [](const Atom& a) { return is_attr_name(a); }) -
               args.begin());
    if (first_attr < args.size() && c->attrs.empty()) {
        fail(error, c, "has no attributes");
        return nullptr;
    }
    for (const Setting& s : settings_of(args, first_attr))
        if (std::string why = attr_problem(c, s.name, s.values); !why.empty()) {
            fail(error, c, why);
            return nullptr;
        }
    // True when the text starts with something other than an attribute name. For "3 @gain 1"
    // args[0] is the argument 3. For "@gain 1", or for no text, it is false and args[0] must not
    // be read as an argument.
    const bool positional = first_attr > 0;
    if ((c->arg_type == ArgType::optional_float || c->arg_type == ArgType::long_int) &&
        positional && !args[0].is_number()) {
        fail(error, c, "argument '" + args[0].s + "' is not a number");
        return nullptr;
    }

    State& st = *state_;
    // object_alloc copies this box into each object it registers and adds the record to created,
    // so both must be set before the new routine runs.
    st.creating_box = box;
    st.created.clear();
    void* x = nullptr;
    switch (c->arg_type) {
    case ArgType::none:
        x = call_as<new_none>(c->new_routine)();
        break;
    case ArgType::optional_float:
        x = call_as<new_float>(c->new_routine)(positional ? float_range(args[0].number()) : 0.0);
        break;
    case ArgType::long_int: {
        t_atom_long v = 0;
        if (positional)
            v = args[0].kind == Atom::Long ? saturate_int<t_atom_long>(args[0].l)
                                           : saturate_trunc<t_atom_long>(args[0].f);
        x = call_as<new_long>(c->new_routine)(v);
        break;
    }
    case ArgType::list: {
        // A list class receives the whole text, settings included, and can pass the same atoms to
        // attr_args_process. The array lasts for the duration of the call, so the plug-in must
        // copy what it wants to keep.
        std::vector<t_atom> atoms = to_atoms(args);
        x = call_as<new_list>(c->new_routine)(gensym(c->name.c_str()), long(atoms.size()),
                                              atoms.empty() ? nullptr : atoms.data());
        break;
    }
    }
    // Cleared so that a record allocated outside create is not tied to this box.
    st.creating_box = nullptr;
    // Records allocated before the new routine gave up are the host's to release.
    for (void* r : st.created)
        if (r != x && st.objects.count(r)) {
            // Each record allocated during the call other than the returned one goes, or all of
            // them if x is null. Their free routine is not run. The count test above skips a
            // record that has already left the map.
            st.objects.erase(r);
            backend_.release_record(r);
        }
    st.created.clear();
    if (!x) {
        fail(error, c, "the object could not be created");
        return nullptr;
    }
    // The returned pointer is looked up before use, so a new routine that returns something
    // object_alloc did not make is refused instead of being treated as a record.
    Object* o = object(x);
    if (!o) {
        fail(error, c, "the new routine returned an unknown object");
        return nullptr;
    }
    o->box = box;
    return x;
}

void Core::destroy(void* record) {
    Object* o = object(record);
    if (!o) return;
    // The free routine runs while the record is still registered, because operations it calls,
    // such as z_dsp_free, look the object up. Erasing first would turn them into no-ops.
    if (o->cls->free_routine) call_as<free_fn>(o->cls->free_routine)(record);
    state_->objects.erase(record);
    backend_.release_record(record);
}

// Tries the method for the kind of number sent, then the other kind. A float sent to a class with
// just an int method is converted, and the reverse works too. Unknown means the object or the
// message was not recognised; refused means the inlet was wrong.
Delivery Core::send_number(void* record, int inlet, double value, bool as_int,
                           std::string* error) {
    Object* o = object(record);
    if (!o) return Delivery::unknown;
    t_class* c = o->cls;
    // An object without signal inlets still has inlet 0, hence the minimum of one.
    if (inlet < 0 || inlet >= std::max(1L, o->signal_inlets)) {
        fail(error, c, "has no inlet " + std::to_string(inlet));
        return Delivery::refused;
    }
    const char* first = as_int ? "int" : "float";
    method m = c->find_method(first);
    bool use_int = as_int;
    if (!m) {
        m = c->find_method(as_int ? "float" : "int");
        use_int = !as_int;
    }
    if (!m) {
        fail(error, c, std::string("does not understand ") + first);
        return Delivery::unknown;
    }
    // proxy_getinlet reads this while the method runs, which is how a plug-in tells its inlets
    // apart.
    state_->current_inlet = inlet;
    if (use_int)
        call_as<int_fn>(m)(record, t_atom_long(saturate_trunc<int32_t>(value)));
    else
        call_as<float_fn>(m)(record, float_range(value));
    state_->current_inlet = 0;
    return Delivery::done;
}

// Looks for a callable method first, then for an attribute of the same name, so "gain 0.5" sets
// gain when no such method can be called. All checks come before the call, and a refused message
// does not reach the plug-in.
Delivery Core::send_message(void* record, const std::string& name, const std::vector<Atom>& args,
                            int inlet, std::string* error) {
    Object* o = object(record);
    if (!o) return Delivery::unknown;
    t_class* c = o->cls;
    auto refuse = [&](const std::string& why) {
        fail(error, c, why);
        return Delivery::refused;
    };
    if (name == "float" || name == "int") {
        if (args.size() != 1 || !args[0].is_number()) return refuse(name + " takes one number");
        // The integer is brought into 32 bits before it becomes a double, and a double holds every
        // 32-bit integer exactly.
        if (name == "int" && args[0].kind == Atom::Long)
            return send_number(record, inlet, double(saturate_int<int32_t>(args[0].l)), true, error);
        return send_number(record, inlet, args[0].number(), name == "int", error);
    }
    if (inlet < 0 || inlet >= std::max(1L, o->signal_inlets))
        return refuse("has no inlet " + std::to_string(inlet));
    const method m = c->find_method(name);
    static const std::vector<long> no_types;
    auto t = c->method_types.find(name);
    const std::vector<long>& types = t == c->method_types.end() ? no_types : t->second;
    // A method declared with TYPE_PRIVATE alone is hidden from messages, as it expects a signature
    // that is not built from atoms here. Methods such as dsp are called through their own
    // functions instead.
    const bool callable = m && !(types.size() == 1 && types[0] == TYPE_PRIVATE);
    if (!callable) {
        if (c->attribute(name)) return set_attr(record, name, args, error) ? Delivery::done
                                                                           : Delivery::refused;
        fail(error, c, "does not understand " + name);
        return Delivery::unknown;
    }
    // A list method takes any number of atoms, so the count and type checks below do not apply to
    // it.
    const bool list = types.size() == 1 && types[0] == TYPE_LIST;
    if (!list) {
        // Methods of no argument or of one long, float or symbol.
        if (types.size() > 1 || (types.size() == 1 && types[0] != TYPE_LONG &&
                                 types[0] != TYPE_FLOAT && types[0] != TYPE_SYMBOL))
            return refuse(name + " takes arguments the host cannot pass");
        // From here on types holds zero or one entry, and args has the same length. The reads of
        // args[0] below depend on that.
        if (args.size() != types.size())
            return refuse(name + " takes " + std::to_string(types.size()) + " argument" +
                          (types.size() == 1 ? "" : "s"));
        if (!types.empty() && types[0] == TYPE_SYMBOL && args[0].kind != Atom::Symbol)
            return refuse(name + " takes a symbol");
        if (!types.empty() && types[0] != TYPE_SYMBOL && !args[0].is_number())
            return refuse(name + ": '" + args[0].s + "' is not a number");
    }
    // No return lies between this and the reset after the call, so a refusal cannot leave an old
    // inlet number behind.
    state_->current_inlet = inlet;
    if (list) {
        std::vector<t_atom> atoms = to_atoms(args);
        call_as<list_fn>(m)(record, gensym(name.c_str()), long(atoms.size()),
                            atoms.empty() ? nullptr : atoms.data());
    } else if (types.empty()) {
        call_as<none_fn>(m)(record);
    } else if (types[0] == TYPE_LONG) {
        call_as<int_fn>(m)(record, args[0].kind == Atom::Long
                                       ? saturate_int<t_atom_long>(args[0].l)
                                       : saturate_trunc<t_atom_long>(args[0].f));
    } else if (types[0] == TYPE_FLOAT) {
        call_as<float_fn>(m)(record, float_range(args[0].number()));
    } else {
        call_as<symbol_fn>(m)(record, gensym(args[0].s.c_str()));
    }
    state_->current_inlet = 0;
    return Delivery::done;
}

// Returns false for an unknown record without setting error. Otherwise the value passes
// attr_problem first, which is what makes the attribute lookup and values[0] below valid.
bool Core::set_attr(void* record, const std::string& name, const std::vector<Atom>& values,
                    std::string* error) {
    Object* o = object(record);
    if (!o) return false;
    if (std::string why = attr_problem(o->cls, name, values); !why.empty())
        return fail(error, o->cls, why);
    store_attr(record, *o->cls->attribute(name), values[0]);
    return true;
}

// Reads the field in the record itself, so it also sees values the plug-in has written on its own.
// When it returns false, *value is left untouched.
bool Core::get_attr(void* record, const std::string& name, double* value) {
    Object* o = object(record);
    const Attribute* a = o ? o->cls->attribute(name) : nullptr;
    if (!a) return false;
    const char* field = static_cast<const char*>(record) + a->offset;
    if (a->type == "long") {
        // The width must match what store_attr writes for the same type: 32 bits for "long", 8 for
        // "char".
        int32_t v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else if (a->type == "float32") {
        float v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else if (a->type == "char") {
        int8_t v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else {
        return false;
    }
    return true;
}

std::string Core::assist(void* record, long kind, long index, const std::string& prefill) {
    char buffer[ASSIST_TEXT_MAX] = {};
    // Puts in the default text, cut to fit the buffer. It is the result when the object is unknown
    // or its class has no assist method.
    std::snprintf(buffer, sizeof buffer, "%s", prefill.c_str());
    Object* o = object(record);
    if (method m = o ? o->cls->find_method("assist") : nullptr)
        call_as<assist_fn>(m)(record, nullptr, kind, index, buffer);
    // The method gets no buffer size, so the last byte is set again in case its text reached the
    // end.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

bool Core::has_dsp64(const t_class* c) {
    return c->find_method("dsp64") != nullptr;
}

void Core::dsp(void* record, t_signal** signals, short* counts) {
    Object* o = object(record);
    method m = o ? o->cls->find_method("dsp") : nullptr;
    if (!m) return;
    // dsp_add takes no object argument. It attaches the routine to whatever compiling points at,
    // so this must be set for exactly the length of the call.
    state_->compiling = o;
    state_->compiling64 = false;
    call_as<dsp_fn>(m)(record, signals, counts);
    state_->compiling = nullptr;
}

void Core::dsp64(void* record, short* counts, double sample_rate, long vector_size) {
    Object* o = object(record);
    method m = o ? o->cls->find_method("dsp64") : nullptr;
    if (!m) return;
    state_->compiling = o;
    state_->compiling64 = true;
    // The plug-in answers by sending "dsp_add64" to the chain object, which arrives in
    // object_method. That accepts it while compiling and compiling64 are both set.
    call_as<dsp64_fn>(m)(record, chain_object(), counts, sample_rate, vector_size, 0L);
    state_->compiling64 = false;
    state_->compiling = nullptr;
}

} // namespace vxcore

// ---------------------------------------------------------------- host operations

using vxcore::ArgType;
using vxcore::Attribute;
using vxcore::Core;

namespace {

// Aborts with the operation's name when no core is active, so callers can use the reference
// without a check.
Core& core(const char* op) {
    Core* c = Core::active();
    if (!c) {
        std::fprintf(stderr, "vx host: %s called with no host running\n", op);
        std::abort();
    }
    return *c;
}

// Formats in two passes, the first to measure and the second to write. "ab" measures 2, gets 3
// bytes for the terminator, and is cut back to 2.
std::string vformat(const char* format, va_list ap) {
    va_list copy;
    // A va_list cannot be read twice, so the measuring pass uses a copy and leaves ap for the
    // second.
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
    Core& c = core(is_error ? "object_error" : "object_post");
    // The back end receives a null object when x is not a live record, so its post has to cope
    // with that.
    c.backend().post(c.object(x), is_error, vformat(format ? format : "", ap).c_str());
}

Attribute* find_attr(t_class* c, const char* name) {
    return c && name ? c->attribute(name) : nullptr;
}

void set_property(Attribute* a, const char* property, std::string value) {
    // A property name other than the three below is ignored without an error.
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
    // Equal text yields the same symbol, so symbols can be compared by pointer, as object_method
    // does. Map nodes do not move, which keeps both the symbol and the key text it points to in
    // place. Null text counts as empty.
    auto it = table->try_emplace(text ? text : "").first;
    it->second.s_name = const_cast<char*>(it->first.c_str()); // never written
    return &it->second;
}

t_class* class_new(const char* name, method newroutine, method freeroutine, long size, method,
                   short type, ...) {
    // The state owns the class and deletes it with the core. The plug-in holds a plain pointer.
    Core& k = core("class_new");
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
    case TYPE_LONG:
        c->arg_type = ArgType::long_int;
        break;
    // Several kinds of argument type end up here, and the new routine is then called with a
    // symbol, a count and atoms.
    default:
        c->arg_type = ArgType::list;
        break;
    }
    k.state().classes.push_back(c);
    return c;
}

t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
    if (!c || !name) return 1;
    // The argument types end in 0; a method declares only a few.
    std::vector<long> types;
    va_list ap;
    va_start(ap, name);
    // Stops at TYPE_END or after 16 types, whichever comes first. The list must therefore be
    // closed with 0, as in the call (c, m, "bang", 0).
    for (int k = 0; k < 16; ++k) {
        const int t = va_arg(ap, int);
        if (t == TYPE_END) break;
        types.push_back(t);
    }
    va_end(ap);
    // send_message chooses the call signature from method_types, so the types declared here must
    // describe the routine's real parameters.
    c->methods[name] = m;
    c->method_types[name] = std::move(types);
    c->method_names.push_back(name);
    return 0;
}

void class_dspinit(t_class* c) {
    if (c) c->signal_class = true;
}

t_max_err class_register(t_symbol* name_space, t_class* c) {
    Core& k = core("class_register");
    // Any name space other than "box" returns 1, and the back end is not told of the class.
    if (!c || !name_space || std::strcmp(name_space->s_name, "box") != 0) return 1;
    c->registered = true;
    k.backend().class_registered(c);
    return 0;
}

void* object_alloc(t_class* c) {
    Core& k = core("object_alloc");
    if (!c) return nullptr;
    // A negative size counts as zero, and the result is at least a t_pxobject, because the header
    // is written at the start of the record whatever the class declared.
    const size_t size =
        std::max<size_t>(size_t(std::max(c->instance_size, 0L)), sizeof(t_pxobject));
    void* x = k.backend().allocate_record(size);
    if (!x) return nullptr;
    // The header as the host lays it out; its message list is the class.
    auto* header = static_cast<t_pxobject*>(x);
    *header = t_pxobject{};
    header->z_ob.o_messlist = c;
    Core::State& st = k.state();
    // From here on the record is known to object(), so the new routine can already use z_dsp_setup
    // and outlet_new on it. During create the box is the one being made; otherwise it is null.
    st.objects[x] = vxcore::Object{x, c, st.creating_box, 0, 0};
    st.created.push_back(x);
    return x;
}

void z_dsp_setup(t_pxobject* x, long signal_inlets) {
    Core& k = core("z_dsp_setup");
    x->z_in = signal_inlets;
    if (vxcore::Object* o = k.object(x)) {
        // This count later bounds the inlet numbers send_number and send_message accept.
        o->signal_inlets = signal_inlets;
        k.backend().signal_inlets(*o, signal_inlets);
    }
}

void* outlet_new(void* x, const char*) {
    Core& k = core("outlet_new");
    vxcore::Object* o = k.object(x);
    if (!o) return nullptr;
    ++o->outlets;
    k.backend().signal_outlet(*o);
    // The first outlet gets x + 1 and the second x + 2. The handle is an identity, not the address
    // of an outlet structure, and must not be read through.
    return static_cast<char*>(x) + o->outlets; // any distinct non-null handle
}

void z_dsp_free(t_pxobject* x) {
    Core& k = core("z_dsp_free");
    // Meant to find the object while it is still registered, as it is when destroy runs the free
    // routine. For an unknown record it does nothing.
    if (vxcore::Object* o = k.object(x)) k.backend().leave_chain(*o);
}

void dsp_add(t_perfroutine f, int n, ...) {
    Core& k = core("dsp_add");
    Core::State& st = k.state();
    // The 64-bit chain takes 64-bit routines only.
    if (!st.compiling || st.compiling64 || n < 0) return;
    // The routine's address goes first and its n arguments follow, so n = 3 makes four words.
    std::vector<t_int> words{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i)
        words.push_back(va_arg(ap, t_int));
    va_end(ap);
    k.backend().perform_routine(*st.compiling, words.data(), int(words.size()));
}

float sys_getsr(void) {
    return core("sys_getsr").backend().sample_rate();
}

void* attr_offset_new(const char* name, const t_symbol* type, long, method, method, long offset) {
    Core& k = core("attr_offset_new");
    // The state owns the attribute from here on, whether or not it is ever added to a class. The
    // unnamed parameters are not used: store_attr and get_attr reach the field directly through
    // its offset.
    auto* a = new Attribute;
    a->name = name ? name : "";
    a->type = type ? type->s_name : "";
    a->offset = offset;
    k.state().attributes.push_back(a);
    return a;
}

t_max_err class_addattr(t_class* c, void* attr) {
    if (!c || !attr) return 1;
    // The class keeps a borrowed pointer, which is why ~Core frees attributes from its own list.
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
    // A bound whose flag is zero is stored but has no effect in store_attr.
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
                                    const t_symbol*, long, const char* format, ...) {
    // Nothing is read from the argument list until the attribute and format are known to be there.
    Attribute* a = find_attr(c, attrname);
    if (!a || !format) return 1;
    // One value per format letter: s a symbol, l or d an integer, f a float.
    std::string value;
    va_list ap;
    va_start(ap, format);
    for (const char* f = format; *f; ++f) {
        // Separates values with a space: the format "sl" with the symbol a and the integer 3 gives
        // "a 3".
        if (!value.empty()) value += ' ';
        switch (*f) {
        case 's': {
            t_symbol* s = va_arg(ap, t_symbol*);
            value += s ? s->s_name : "";
            break;
        }
        case 'l':
        case 'd':
            // Both letters read a long, so the caller must pass one and not an int.
            value += std::to_string(va_arg(ap, long));
            break;
        case 'f':
            // std::to_string writes six decimals, so 0.5 becomes "0.500000".
            value += std::to_string(va_arg(ap, double));
            break;
        // An unknown letter takes no argument, so the letters after it still line up with theirs.
        default:
            break;
        }
    }
    va_end(ap);
    set_property(a, property, value);
    return 0;
}

// Returns the number of arguments before the first setting, which is ac itself when there are
// none.
long attr_args_offset(short ac, t_atom* av) {
    for (short i = 0; i < ac; ++i)
        if (vxcore::is_attr_atom(av[i])) return i;
    return ac;
}

void attr_args_process(void* x, short ac, t_atom* av) {
    Core& k = core("attr_args_process");
    vxcore::Object* o = k.object(x);
    if (!o) return;
    std::vector<vxcore::Atom> args;
    // The conversion is one for one, so the offset found in av is also valid in args.
    for (short i = 0; i < ac; ++i)
        args.push_back(vxcore::from_atom(av[i]));
    for (const vxcore::Setting& s : vxcore::settings_of(args, size_t(attr_args_offset(ac, av)))) {
        // The atoms are checked again because a plug-in may pass others than those create checked.
        // A bad setting is posted as an error and the ones after it are still applied.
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
    return atom_long_of(a);
}

t_atom_float atom_getfloatarg(long which, long ac, const t_atom* av) {
    return atom_float_arg_of(which, ac, av);
}

long proxy_getinlet(void*) {
    // The proxy argument is ignored. Outside a message the result is 0.
    return core("proxy_getinlet").state().current_inlet;
}

// The one message the host core's objects understand: "dsp_add64" to the
// chain object, with the instance, the perform routine, flags and a user
// word, during a dsp64 call. Anything else is dropped.
void* object_method(void* x, t_symbol* s, ...) {
    Core& k = core("object_method");
    Core::State& st = k.state();
    // Comparing symbols by pointer works because gensym returns one symbol per text.
    if (x != k.chain_object() || s != gensym("dsp_add64")) return nullptr;
    va_list ap;
    va_start(ap, s);
    // Read and discarded, because the arguments must be taken in order to reach the ones after it.
    va_arg(ap, void*); // the instance: the one whose dsp64 method runs
    auto f = va_arg(ap, t_perfroutine64);
    const long flags = va_arg(ap, long);
    void* userparam = va_arg(ap, void*);
    va_end(ap);
    // Outside a dsp64 call there is no object to attach the routine to, and the message has no
    // effect.
    if (st.compiling && st.compiling64)
        k.backend().perform_routine64(*st.compiling, f, flags, userparam);
    return nullptr;
}

void* sysmem_newptr(long size) {
    Core& k = core("sysmem_newptr");
    // Tested before the cast, which would turn a negative size into a huge one.
    if (size < 0) return nullptr;
    return k.backend().allocate_block(size_t(size));
}

void sysmem_freeptr(void* block) {
    // A null block is ignored before the core is looked up, so freeing null works even with no
    // host running.
    if (block) core("sysmem_freeptr").backend().release_block(block);
}

void object_post(void* x, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // post_line uses up ap, so it must not be read again here. It still has to be ended in this
    // function, where it was started.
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
