// The host core: the host operations of core/external/host_api.h (class
// registry, methods, attributes and their clip filters, argument and
// attribute parsing, number and message delivery, console formatting),
// written once for every host that runs the objects. A binding (the
// stand-in host, Pd, a browser) plugs in below it with a Backend: loading,
// console, signal chain and memory of that particular host. Above it, the
// binding turns its own boxes and messages into calls of Core.
// host_ops.cpp holds the host operations, core.cpp the Core, values.cpp
// the values and the checks of attribute settings.
//
// Portable C++20: no exceptions cross this seam, no threads, no library
// loading. One Core is active at a time; the host operations act on it.
#pragma once

#include "core/external/host_api.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vxcore {

// ------------------------------------------------------------ values

// One word of box text, of a message or of an attribute value, before it
// becomes a host atom. Longs keep 64 bits here; the host atoms may hold fewer.
struct Atom {
    enum Kind { Long, Float, Symbol } kind = Long;
    int64_t l = 0;
    double f = 0;
    std::string s;
    static Atom of_long(int64_t v);
    static Atom of_float(double v);
    static Atom of_symbol(std::string v);
    bool is_number() const { return kind != Symbol; }
    double number() const { return kind == Long ? double(l) : f; }
};

// Box text words: integers become longs, numbers with a point or an exponent
// floats (beyond the float range the largest float of its sign), other words
// symbols. An integer too large for 64 bits becomes a float.
Atom parse_atom(std::string_view word);
// Whether a word is a decimal number as box text reads one: an optional
// sign, digits with at most one point, an optional exponent with digits.
bool is_decimal(std::string_view word);
std::vector<Atom> parse_atoms(std::string_view text);

// A word that starts an attribute setting in box text: any symbol beginning
// with '@' (a lone '@' names no attribute and is refused as such).
bool is_attr_name(const Atom& a);

// ------------------------------------------------------------ classes

// How a class takes its creation arguments.
// The creation argument a class declares: none, an optional float or long
// (0 when absent), a long the box must give, or a list of atoms.
enum class ArgType { none, optional_float, optional_long, long_int, list };
const char* arg_type_name(ArgType t);

// One attribute: a field of the instance record, its type and clip filter.
struct Attribute {
    std::string name;
    std::string type; // "long", "float32" or "char"
    long offset = 0;  // field position in the instance record
    bool use_min = false, use_max = false;
    double min = 0, max = 0;
    std::string order, style, label; // inspector entries, empty when not given
};

} // namespace vxcore

// A class as class_new made it: the opaque t_class of the host header.
struct t_class {
    std::string name;
    vxcore::ArgType arg_type = vxcore::ArgType::none;
    long instance_size = 0;
    method new_routine = nullptr;                              // called with the creation arguments
    method free_routine = nullptr;                             // called when an object goes
    std::vector<std::string> method_names;                     // in the order added
    std::map<std::string, method> methods;                     // by message name
    std::map<std::string, std::vector<long>> method_types;     // argument types, by message name
    std::vector<vxcore::Attribute*> attrs;                     // declared attributes, in order
    bool signal_class = false;                                 // class_dspinit was called
    bool registered = false;                                   // class_register in "box" was called
    method find_method(std::string_view name) const;           // null when there is none
    vxcore::Attribute* attribute(std::string_view name) const; // its first declaration
};

namespace vxcore {

// One live object: its record, class and the binding's handle for it.
struct Object {
    void* record = nullptr;
    t_class* cls = nullptr;
    void* box = nullptr;    // what the binding passed to Core::create
    long signal_inlets = 0; // from z_dsp_setup
    int outlets = 0;        // from outlet_new
    // Creation words (after the class name, from 0) that the new routine
    // did not read: positional words a class takes no argument for, or that
    // it passed over (a float where it reads a whole number, a word without
    // its '@'). Settings from the first '@' on are always read.
    std::vector<size_t> unread_args;
};

// ------------------------------------------------------------ the back-end

// What a particular host provides. Each call happens on the thread that
// called into the host core. The memory calls have plain defaults (records
// zeroed and 16-byte aligned, blocks from malloc); a binding overrides only
// what differs.
class Backend {
  public:
    virtual ~Backend() = default;

    // Loading: a class has registered itself in the "box" name space
    // (class_register) while the binding ran a plug-in's main.
    virtual void class_registered(t_class* c) = 0;

    // Console: one line written by `source` (null for a line of the host
    // core itself), without the class name; the binding prefixes it as its
    // console does.
    virtual void post(const Object* source, bool is_error, const char* text) = 0;

    // Signal chain. The rate sys_getsr answers.
    virtual float sample_rate() = 0;
    // z_dsp_setup: the object gets `count` signal inlets.
    virtual void signal_inlets(Object& object, long count) { (void)object, (void)count; }
    // outlet_new: the object gets a signal outlet.
    virtual void signal_outlet(Object& object) { (void)object; }
    // dsp_add, during Core::dsp for `object`: the perform routine as words[0],
    // then its `count - 1` words.
    virtual void perform_routine(Object& object, const t_int* words, int count) = 0;
    // dsp_add64 (object_method on the chain object), during Core::dsp64.
    virtual void perform_routine64(Object& object, t_perfroutine64 f, long flags, void* userparam) {
        (void)object, (void)f, (void)flags, (void)userparam;
    }
    // z_dsp_free: the object leaves the signal chain.
    virtual void leave_chain(Object& object) { (void)object; }

    // Memory. An instance record of `size` bytes, 16-byte aligned, or null
    // (object_alloc then fails); the core writes the host header into it.
    virtual void* allocate_record(std::size_t size);
    virtual void release_record(void* record);
    // sysmem_newptr and sysmem_freeptr; null refuses the block.
    virtual void* allocate_block(std::size_t size);
    virtual void release_block(void* block);
};

// ------------------------------------------------------------ the core

// What a message did.
enum class Delivery {
    done,    // delivered
    unknown, // the class has no method and no attribute of that name
    refused, // known, but the arguments do not fit; the reason is given
};

// The state behind the host operations: classes, attributes and live
// objects. Making one makes it the active core; at most one exists at a
// time. Its destructor releases the classes and attributes (not the
// objects: free them first).
class Core {
  public:
    explicit Core(Backend& backend);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The active core, or null.
    static Core* active();
    Backend& backend() { return backend_; }

    // Creates an object of a registered class from the words after the
    // class name in its box. The box is refused (null, with a reason in
    // *error) when a word that must be a number is not, an attribute
    // setting names no attribute of the class or does not hold one number,
    // there are more words than the host passes (a short), or the new
    // routine fails. Settings are applied by the class itself
    // (attr_args_process), after these checks. `box` is the binding's
    // handle, kept in the Object.
    void* create(t_class* c, const std::vector<Atom>& args, void* box, std::string* error);
    // Runs the free routine and releases the record.
    void destroy(void* record);
    // The live object of a record, or null.
    Object* object(void* record);

    // A number at an inlet (0 = left): to the method `as_int` names ("int"
    // or "float"), else to the other number method. proxy_getinlet answers
    // `inlet` meanwhile. Floats reach the class within the float range.
    Delivery send_number(void* record, int inlet, double value, bool as_int, std::string* error);
    // A named message: "float" and "int" as above; a method the class
    // registered under that name, its argument types checked and converted;
    // else an attribute setting of that name.
    Delivery send_message(void* record, const std::string& name, const std::vector<Atom>& args,
                          int inlet, std::string* error);
    // An attribute setting through the declared type and clip filter.
    bool set_attr(void* record, const std::string& name, const std::vector<Atom>& values,
                  std::string* error);
    // An attribute's field as a double; false when there is no such attribute.
    bool get_attr(void* record, const std::string& name, double* value);
    // The assist text for (kind, index); the buffer starts out as `prefill`.
    std::string assist(void* record, long kind, long index, const std::string& prefill);

    // Whether the class has a dsp64 method.
    static bool has_dsp64(const t_class* c);
    // Calls the dsp method; dsp_add reaches Backend::perform_routine.
    void dsp(void* record, t_signal** signals, short* counts);
    // Calls the dsp64 method with the chain object; dsp_add64 reaches
    // Backend::perform_routine64.
    void dsp64(void* record, short* counts, double sample_rate, long vector_size);
    // The chain object handed to dsp64 and perform64 routines.
    t_object* chain_object();

    // What the host operations keep (classes, live objects, the message
    // under way); opaque outside the core.
    struct State;
    State& state() { return *state_; }

  private:
    Backend& backend_;
    std::unique_ptr<State> state_;
};

// ------------------------------------------------------------ helpers

// A number as it reaches an object: beyond the float range it is the
// largest float of its sign (NaN passes as it is).
double float_range(double v);
// The interface's atoms as host atoms; symbols stay valid for the process.
std::vector<t_atom> to_atoms(const std::vector<Atom>& atoms);
Atom from_atom(const t_atom& a);
// Text with its control characters escaped (\n, \t, \r, else \xHH), so that
// a line quoting user text stays one line of plain text.
std::string escape_controls(std::string_view text);

} // namespace vxcore
