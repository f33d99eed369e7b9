// What the files of the host core share: the core's state, the checks of
// attribute settings and the conversions every delivery uses. Not for bindings.
#pragma once

#include "host/core/host_core.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vxcore {

struct Core::State {
    std::vector<t_class*> classes;            // every class made
    std::vector<Attribute*> attributes;       // every attribute made
    std::map<void*, Object> objects;          // live instances
    void* creating_box = nullptr;             // box of the create() under way
    std::vector<void*> created;               // records allocated during it
    const t_atom* arguments = nullptr;        // the atoms the new routine got (list classes)
    std::vector<bool> argument_read;          // ... and which of them it read
    Object* compiling = nullptr;              // object whose dsp or dsp64 method runs
    bool compiling64 = false;                 // ... and it is dsp64
    long current_inlet = 0;                   // inlet of the message being delivered
    alignas(16) unsigned char chain[64] = {}; // the chain object; only its address matters
};

// Notes that the new routine under way read the creation atom `a` (one of
// the atoms it was given; any other pointer is not noted).
void note_argument_read(const t_atom* a);

// An integer into the range of I, saturating at its bounds.
template <class I> I saturate_int(int64_t v) {
    return I(std::clamp<int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

// is_attr_name on a host atom, for attr_args_offset.
bool is_attr_atom(const t_atom& a);

// One attribute setting of box text: the name after '@' and the values up
// to the next name.
struct Setting {
    std::string name;
    std::vector<Atom> values;
};
// The settings of box text from the first attribute name, at `first`, on.
std::vector<Setting> settings_of(const std::vector<Atom>& args, size_t first);
// Why `values` cannot be the value of the class's attribute `name`; empty
// when they can.
std::string attr_problem(const t_class* c, const std::string& name,
                         const std::vector<Atom>& values);
// Writes a checked value through the attribute's clip filter and type.
void store_attr(void* record, const Attribute& a, const Atom& v);

} // namespace vxcore
