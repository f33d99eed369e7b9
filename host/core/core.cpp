// The core the bindings drive: creating and freeing objects, numbers,
// messages, attributes, assist texts and the dsp calls, on the classes the
// host operations (host_ops.cpp) registered.
#include "host/core/internal.h"
#include "core/external/numeric.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

// Null when no method of that name is registered; callers test for it and report the message as
// not understood. The map is keyed by std::string, hence the copy.
method t_class::find_method(std::string_view n) const {
    auto it = methods.find(std::string(n));
    return it == methods.end() ? nullptr : it->second;
}

// Linear search in the order of attrs, so the first of two attributes with the same name wins.
// Null when there is none.
vxcore::Attribute* t_class::attribute(std::string_view n) const {
    for (vxcore::Attribute* a : attrs)
        if (a->name == n) return a;
    return nullptr;
}

namespace vxcore {

// ---------------------------------------------------------------- back-end defaults

void* Backend::allocate_record(std::size_t size) {
    // The nothrow form gives null on exhaustion instead of throwing. Memory from the aligned new
    // must go back through the aligned delete in release_record, with the same 16.
    void* x = ::operator new(size, std::align_val_t(16), std::nothrow);
    // Zeroed, so a field the new routine never sets reads as 0 or null.
    if (x) std::memset(x, 0, size);
    return x;
}

void Backend::release_record(void* record) {
    ::operator delete(record, std::align_val_t(16));
}

void* Backend::allocate_block(std::size_t size) {
    // malloc(0) may return null, which a caller could not tell from a failure; asking for at least
    // 1 byte keeps null for failure alone.
    return std::malloc(size ? size : 1);
}

void Backend::release_block(void* block) {
    std::free(block);
}

namespace {

// Set by the constructor and cleared by the destructor. Free functions such as note_argument_read,
// which get no Core argument, reach the state through it.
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
    // The compiler cannot check F here: it must be the routine's real signature, or the call is
    // undefined. The detour through void (*)() is the neutral function pointer type for such
    // casts.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// Sets *error, when asked for, to the class's name and `text`, with the
// control characters escaped.
bool fail(std::string* error, const t_class* c, const std::string& text) {
    // The result is false in both cases, so a bool caller can return fail(...) directly. A null
    // class leaves out the "name: " prefix.
    if (error) *error = escape_controls((c ? c->name + ": " : std::string()) + text);
    return false;
}

// Why a method of argument types `types` (not a list) cannot take `args`;
// empty when it can: methods of no argument or of one long, float or symbol.
std::string method_args_problem(const std::string& name, const std::vector<long>& types,
                                const std::vector<Atom>& args) {
    // The order of these tests matters: once the type count is 0 or 1 and the argument count
    // equals it, the later tests may read args[0] whenever types is not empty.
    if (types.size() > 1 || (types.size() == 1 && types[0] != TYPE_LONG && types[0] != TYPE_FLOAT &&
                             types[0] != TYPE_SYMBOL))
        return name + " takes arguments the host cannot pass";
    if (args.size() != types.size())
        return name + " takes " + std::to_string(types.size()) + " argument" +
               (types.size() == 1 ? "" : "s");
    if (!types.empty() && types[0] == TYPE_SYMBOL && args[0].kind != Atom::Symbol)
        return name + " takes a symbol";
    if (!types.empty() && types[0] != TYPE_SYMBOL && !args[0].is_number())
        return name + ": '" + args[0].s + "' is not a number";
    return {};
}

// Calls method `m` with `args`, converted to the types it was registered with.
void call_method(method m, void* record, const std::string& name, const std::vector<long>& types,
                 const std::vector<Atom>& args) {
    // A list method gets its own message name as the symbol argument. The atoms live in a local
    // vector, so the pointer is good only during the call, and it is null for an empty list.
    if (types.size() == 1 && types[0] == TYPE_LIST) {
        std::vector<t_atom> atoms = to_atoms(args);
        call_as<list_fn>(m)(record, gensym(name.c_str()), long(atoms.size()),
                            atoms.empty() ? nullptr : atoms.data());
    } else if (types.empty()) {
        call_as<none_fn>(m)(record);
    } else if (types[0] == TYPE_LONG) {
        // Integer atoms convert straight from l rather than through a double, which would lose the
        // low bits of values beyond 2^53.
        call_as<int_fn>(m)(record, args[0].kind == Atom::Long
                                       ? saturate_int<t_atom_long>(args[0].l)
                                       : saturate_trunc<t_atom_long>(args[0].f));
    } else if (types[0] == TYPE_FLOAT) {
        call_as<float_fn>(m)(record, float_range(args[0].number()));
    } else {
        call_as<symbol_fn>(m)(record, gensym(args[0].s.c_str()));
    }
}

} // namespace

// ---------------------------------------------------------------- Core

Core::Core(Backend& backend) : backend_(backend), state_(std::make_unique<State>()) {
    // A second Core would take over active_core while the first still relies on it, so this stops
    // the process instead of throwing.
    if (active_core) std::abort(); // one host at a time; the binding says so first
    active_core = this;
}

Core::~Core() {
    // Records still live (made without a box, or left by the binding) are
    // released without their free routine: the plug-in code may be gone.
    for (auto& [record, o] : state_->objects)
        backend_.release_record(record);
    for (t_class* c : state_->classes)
        delete c;
    for (Attribute* a : state_->attributes)
        delete a;
    active_core = nullptr;
}

Core* Core::active() {
    return active_core;
}

Object* Core::object(void* record) {
    // The pointer refers to the entry inside the objects map: it dies when destroy or create
    // erases that entry. Null for a record the core does not know.
    auto it = state_->objects.find(record);
    return it == state_->objects.end() ? nullptr : &it->second;
}

t_object* Core::chain_object() {
    return reinterpret_cast<t_object*>(state_->chain);
}

// Works in three stages: refuse bad box text before plug-in code runs, call the new routine with
// the signature that arg_type selects, then release leftover records and note the unread words.
// Null means failure, with the reason in *error.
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
    const size_t first_attr = size_t(
        std::find_if(args.begin(), args.end(), [](const Atom& a) { return is_attr_name(a); }) -
        args.begin());
    // first_attr equals args.size() when no word is an attribute name; then there are no settings
    // to check.
    if (first_attr < args.size() && c->attrs.empty()) {
        fail(error, c, "has no attributes");
        return nullptr;
    }
    for (const Setting& s : settings_of(args, first_attr))
        if (std::string why = attr_problem(c, s.name, s.values); !why.empty()) {
            fail(error, c, why);
            return nullptr;
        }
    // True when at least one word stands before the first attribute name. Only then is args[0] a
    // creation argument.
    const bool positional = first_attr > 0;
    const bool one_number = c->arg_type == ArgType::optional_float ||
                            c->arg_type == ArgType::optional_long ||
                            c->arg_type == ArgType::long_int;
    if (one_number && positional && !args[0].is_number()) {
        fail(error, c, "argument '" + args[0].s + "' is not a number");
        return nullptr;
    }
    // A plain long argument has no default: the host refuses a box without it.
    if (c->arg_type == ArgType::long_int && !positional) {
        fail(error, c, "needs a number argument");
        return nullptr;
    }

    State& st = *state_;
    st.creating_box = box;
    // Must be empty before the call: the sweep afterwards releases the records listed here other
    // than the one returned.
    st.created.clear();
    void* x = nullptr;
    switch (c->arg_type) {
    case ArgType::none:
        x = call_as<new_none>(c->new_routine)();
        break;
    case ArgType::optional_float:
        // A box without the argument passes 0, which the new routine cannot tell from a typed 0.
        x = call_as<new_float>(c->new_routine)(positional ? float_range(args[0].number()) : 0.0);
        break;
    case ArgType::optional_long:
    case ArgType::long_int: {
        t_atom_long v = 0;
        if (positional)
            v = args[0].kind == Atom::Long ? saturate_int<t_atom_long>(args[0].l)
                                           : saturate_trunc<t_atom_long>(args[0].f);
        x = call_as<new_long>(c->new_routine)(v);
        break;
    }
    case ArgType::list: {
        // The whole box text goes in, attribute settings included, so the atoms have the same
        // indices as args. note_argument_read marks argument_read while st.arguments points at
        // this vector.
        std::vector<t_atom> atoms = to_atoms(args);
        st.arguments = atoms.empty() ? nullptr : atoms.data();
        st.argument_read.assign(atoms.size(), false);
        x = call_as<new_list>(c->new_routine)(gensym(c->name.c_str()), long(atoms.size()),
                                              atoms.empty() ? nullptr : atoms.data());
        // Cleared before atoms goes out of scope, so that a later getter call is not compared with
        // a dead array.
        st.arguments = nullptr;
        break;
    }
    }
    st.creating_box = nullptr;
    // Records allocated before the new routine gave up are the host's to release.
    for (void* r : st.created)
        if (r != x && st.objects.count(r)) {
            // The count test skips records already gone from the map. When the new routine returns
            // null, x matches no record, so whatever it had allocated and left is released here.
            st.objects.erase(r);
            backend_.release_record(r);
        }
    st.created.clear();
    if (!x) {
        fail(error, c, "the object could not be created");
        return nullptr;
    }
    // A pointer that is not in the map is refused but not released, since the core does not know
    // who owns it.
    Object* o = object(x);
    if (!o) {
        fail(error, c, "the new routine returned an unknown object");
        return nullptr;
    }
    o->box = box;
    // Which positional words went unread: a list class shows what it read
    // through the atom getters; the others get at most the first word.
    o->unread_args.clear();
    // Only words before the first attribute count. For a class with one long argument, the words
    // "5 7" give unread_args {1}: word 0 went to the new routine and word 1 to nobody. An
    // ArgType::none class leaves them all unread.
    for (size_t i = 0; i < first_attr; ++i) {
        const bool read = c->arg_type == ArgType::list ? st.argument_read[i]
                                                       : c->arg_type != ArgType::none && i == 0;
        if (!read) o->unread_args.push_back(i);
    }
    st.argument_read.clear();
    return x;
}

// Turns the address of an atom into its index in the creation arguments and marks it read. Outside
// a list class's new routine st.arguments is null, so nothing is recorded.
void note_argument_read(const t_atom* a) {
    Core* k = Core::active();
    if (!k || !a) return;
    Core::State& st = k->state();
    if (!st.arguments) return;
    // The atom may belong to an unrelated array, where the built-in < on pointers has no specified
    // result; std::less gives a total order.
    const std::less<const t_atom*> before;
    if (before(a, st.arguments) || !before(a, st.arguments + st.argument_read.size())) return;
    st.argument_read[size_t(a - st.arguments)] = true;
}

// The free routine runs while the record is still registered and allocated, so it can use both.
// Erasing the entry ends the life of o, so cls is read before that. An unknown record is ignored.
void Core::destroy(void* record) {
    Object* o = object(record);
    if (!o) return;
    if (o->cls->free_routine) call_as<free_fn>(o->cls->free_routine)(record);
    state_->objects.erase(record);
    backend_.release_record(record);
}

// Delivers to the method of the number's own type, or to the other one when the class has only
// that: a float sent to a class with just an int method arrives as an integer. With neither, the
// result is unknown rather than refused.
Delivery Core::send_number(void* record, int inlet, double value, bool as_int, std::string* error) {
    Object* o = object(record);
    if (!o) return Delivery::unknown;
    t_class* c = o->cls;
    // An object without signal inlets still has inlet 0; one with signal_inlets 2 accepts 0 and 1.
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
    // Holds the inlet only for the duration of the call; 0 is the resting value.
    state_->current_inlet = inlet;
    if (use_int)
        call_as<int_fn>(m)(record, t_atom_long(saturate_trunc<int32_t>(value)));
    else
        call_as<float_fn>(m)(record, float_range(value));
    state_->current_inlet = 0;
    return Delivery::done;
}

// Tries three routes in order: numbers go to send_number, then a registered method, then an
// attribute of that name. A method therefore hides an attribute with the same name.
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
        // The integer is limited to 32 bits before it becomes a double, which holds every int32_t
        // exactly, so the trip through send_number's double parameter changes nothing.
        if (name == "int" && args[0].kind == Atom::Long)
            return send_number(record, inlet, double(saturate_int<int32_t>(args[0].l)), true,
                               error);
        return send_number(record, inlet, args[0].number(), name == "int", error);
    }
    if (inlet < 0 || inlet >= std::max(1L, o->signal_inlets))
        return refuse("has no inlet " + std::to_string(inlet));
    const method m = c->find_method(name);
    // A method registered without types is treated as one that takes no arguments, so any argument
    // to it is refused.
    static const std::vector<long> no_types;
    auto t = c->method_types.find(name);
    const std::vector<long>& types = t == c->method_types.end() ? no_types : t->second;
    // A method typed TYPE_PRIVATE cannot be called by message: it is handled as if absent, though
    // an attribute of that name can still be set.
    const bool callable = m && !(types.size() == 1 && types[0] == TYPE_PRIVATE);
    if (!callable) {
        if (c->attribute(name))
            return set_attr(record, name, args, error) ? Delivery::done : Delivery::refused;
        fail(error, c, "does not understand " + name);
        return Delivery::unknown;
    }
    // List methods take any number and mix of atoms, so only the others are checked. call_method
    // reads args[0] without a test of its own and depends on this.
    if (!(types.size() == 1 && types[0] == TYPE_LIST))
        if (std::string why = method_args_problem(name, types, args); !why.empty())
            return refuse(why);
    state_->current_inlet = inlet;
    call_method(m, record, name, types, args);
    state_->current_inlet = 0;
    return Delivery::done;
}

// Checks everything before writing, so a refused value leaves the record as it was. The
// dereference and values[0] below depend on attr_problem turning down unknown names and empty
// lists. Only the first value is stored.
bool Core::set_attr(void* record, const std::string& name, const std::vector<Atom>& values,
                    std::string* error) {
    Object* o = object(record);
    if (!o) return false;
    if (std::string why = attr_problem(o->cls, name, values); !why.empty())
        return fail(error, o->cls, why);
    store_attr(record, *o->cls->attribute(name), values[0]);
    return true;
}

// Reads the field straight from the record at the attribute's offset, by memcpy into a variable of
// the declared type, which avoids alignment and aliasing trouble. On false, *value is untouched.
bool Core::get_attr(void* record, const std::string& name, double* value) {
    Object* o = object(record);
    const Attribute* a = o ? o->cls->attribute(name) : nullptr;
    if (!a) return false;
    const char* field = static_cast<const char*>(record) + a->offset;
    if (a->type == "long") {
        long v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else if (a->type == "float32") {
        float v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else if (a->type == "char") {
        // int8_t is signed on every platform, unlike plain char, so a byte of 0xFF reads as -1.
        int8_t v;
        std::memcpy(&v, field, sizeof v);
        *value = double(v);
    } else {
        return false;
    }
    return true;
}

std::string Core::assist(void* record, long kind, long index, const std::string& prefill) {
    // The host's buffer, exactly as large as it is there, so that a write
    // past its end is one past an allocation (the sanitizer build sees it).
    std::vector<char> buffer(ASSIST_TEXT_MAX);
    // A prefill that is too long is cut to fit. It is also the result when the class has no assist
    // method or the record is unknown.
    std::snprintf(buffer.data(), buffer.size(), "%s", prefill.c_str());
    Object* o = object(record);
    if (method m = o ? o->cls->find_method("assist") : nullptr)
        call_as<assist_fn>(m)(record, nullptr, kind, index, buffer.data());
    // Guarantees an end to the string when the routine filled the buffer to its last byte.
    buffer.back() = '\0';
    return buffer.data();
}

bool Core::has_dsp64(const t_class* c) {
    return c->find_method("dsp64") != nullptr;
}

void Core::dsp(void* record, t_signal** signals, short* counts) {
    Object* o = object(record);
    method m = o ? o->cls->find_method("dsp") : nullptr;
    if (!m) return;
    // compiling names the object whose dsp routine is running, and compiling64 tells which of the
    // two chains it is for. Both must be set before the call, and compiling returns to null after
    // it.
    state_->compiling = o;
    state_->compiling64 = false;
    call_as<dsp_fn>(m)(record, signals, counts);
    state_->compiling = nullptr;
}

// The 64-bit counterpart of dsp: the routine gets the chain object, sample rate and vector size
// instead of signal records, and 0 as its last argument. Does nothing for a class without a dsp64
// method, which has_dsp64 tells beforehand.
void Core::dsp64(void* record, short* counts, double sample_rate, long vector_size) {
    Object* o = object(record);
    method m = o ? o->cls->find_method("dsp64") : nullptr;
    if (!m) return;
    state_->compiling = o;
    state_->compiling64 = true;
    call_as<dsp64_fn>(m)(record, chain_object(), counts, sample_rate, vector_size, 0L);
    state_->compiling64 = false;
    state_->compiling = nullptr;
}

} // namespace vxcore
