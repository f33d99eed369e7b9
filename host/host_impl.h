// Internal state of the stand-in host, shared by the C++ interface
// (host.cpp) and the host operations the plug-ins call (host_ops.cpp).
#pragma once

#include "host/host.h"
#include "host/platform.h"
#include "core/external/numeric.h"

#include <algorithm>
#include <limits>

#include <map>
#include <string>
#include <vector>

// A class as the plug-ins see it: the opaque t_class of the host header.
struct t_class {
    vxhost::ClassInfo info;                                // what the interface reports
    method new_routine = nullptr;                          // called with the creation arguments
    method free_routine = nullptr;                         // called when a box is deleted
    std::map<std::string, method> methods;                 // by message name
    std::map<std::string, std::vector<long>> method_types; // argument types, by message name
    std::vector<vxhost::Attribute*> attrs;                 // declared attributes, in order
};

namespace vxhost {

// One allocated instance.
struct ObjectRecord {
    t_class* cls = nullptr;
    Box* box = nullptr;     // the box holding it, once create() has returned
    long signal_inlets = 0; // from z_dsp_setup
    int outlets = 0;        // from outlet_new
};

struct Host::Impl {
    Host* host = nullptr;
    std::vector<t_class*> classes;           // every class ever registered
    std::map<std::string, t_class*> by_name; // the current class of each name
    std::vector<Attribute*> attributes;      // every attribute ever made
    std::vector<void*> libraries;            // dlopen handles
    std::vector<std::string> temp_dirs;      // private copies made by reloads
    std::map<void*, ObjectRecord> objects;   // live instances
    Box* compiling = nullptr;                // box whose dsp or dsp64 method is running
    bool compiling64 = false;                // ... and it is dsp64
    // The 64-bit chain object handed to dsp64 methods; only its address matters.
    alignas(16) unsigned char chain_object[64] = {};
    long current_inlet = 0;     // inlet of the message being delivered
    void* last_alloc = nullptr; // instance made during the current create()

    ~Impl();
    t_class* load(const std::string& name, const std::string& path, std::string* error);
    t_class* load_copy(const std::string& name, const std::string& original, std::string* error);
    bool apply_attr(void* object, t_class* c, const std::string& name,
                    const std::vector<Atom>& values, std::string* error);
    void post(void* source, bool is_error, std::string text);
    void release_object(void* object);
    bool take_alloc_failure();
    bool take_sysmem_failure();
    void schedule(std::vector<t_int> words); // dsp_add during a dsp call
    // dsp_add64 sent to the chain object during a dsp64 call
    void schedule64(void* object, t_perfroutine64 f, long flags, void* userparam);
    t_object* chain() { return reinterpret_cast<t_object*>(chain_object); }
    void unschedule(void* object); // z_dsp_free
};

// An integer into the range of I, saturating at its bounds.
template <class I> I saturate_int(int64_t v) {
    return I(std::clamp<int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

// The attribute a class declared under `name`: its first declaration of
// that name. Every lookup in the host goes through this.
Attribute* find_attribute(t_class* c, std::string_view name);
// The attribute to set to `values`, or null with a reason: declared, of a
// known type, one number. Box text, attr_args_process and set_attr all check
// through this.
const Attribute* check_attr(t_class* c, const std::string& name, const std::vector<Atom>& values,
                            std::string* error);

// A number as it reaches an object: beyond the float range it is the
// largest float of its sign (NaN passes as it is).
inline double float_range(double v) {
    constexpr double m = std::numeric_limits<float>::max();
    return v > m ? m : v < -m ? -m : v;
}

// Text with its control characters escaped (\n, \t, \r, else \xHH), so
// that a line quoting user text stays one line of plain text.
std::string escape_controls(std::string_view text);
// Sets *error, when asked for, to `text` with its control characters escaped.
void set_error(std::string* error, std::string_view text);

// The one host the plug-ins talk to.
extern Host::Impl* active;

// The interface's atoms as the atoms the plug-ins read; symbols stay valid
// for the life of the process.
std::vector<t_atom> to_atoms(const std::vector<Atom>& atoms);
Atom from_atom(const t_atom& a);

} // namespace vxhost
