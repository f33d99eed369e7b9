/*
 * Compares box texts and timed messages with the name lists held in ClassFacts, so a bad word is
 * refused with a readable reason. Each check works through its input in order, stops at the first
 * problem and returns through fail with the text in `error`; true means nothing was found. The
 * checks keep no state between calls and look at names, counts and number kinds, not at attribute
 * ranges.
 */
#include "tools/box_checks.h"

#include "host/core/host_core.h"
#include "tools/text.h"

#include <algorithm>
#include <cmath>

namespace vxtool {

namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds the list quoted in the "it takes" error. dsp, dsp64 and assist are left out because
// check_message refuses them, and all attributes share one "@ATTR VALUE" entry.
std::vector<std::string> messages_of(const ClassFacts& c) {
    std::vector<std::string> m;
    for (const auto& name : c.methods)
        if (name != "dsp" && name != "dsp64" && name != "assist") m.push_back(name);
    if (!c.attributes.empty()) m.push_back("@ATTR VALUE");
    return m;
}

} // namespace

std::string unknown_class(const std::string& name, const std::vector<std::string>& classes) {
    return "no such class: '" + name + "'" + did_you_mean(name, classes);
}

// "@high" is looked up as "high". A lone "@" and words without it pass unexamined.
bool check_attribute_words(const ClassFacts& c, const std::string& text, std::string& error) {
    for (const vxcore::Atom& a : vxcore::parse_atoms(text))
        if (a.kind == vxcore::Atom::Symbol && a.s.size() > 1 && a.s[0] == '@' &&
            !has(c.attributes, a.s.substr(1)))
            return fail(error, c.name + " has no attribute " + a.s.substr(1) +
                                   did_you_mean(a.s.substr(1), c.attributes));
    return true;
}

bool check_message(const std::string& who, const ClassFacts& c, int inlets, const TimedMessage& m,
                   std::string& error) {
    switch (m.kind) {
    case TimedMessage::attr_msg:
        if (!has(c.attributes, m.name))
            return fail(error,
                        who + " has no attribute " + m.name + did_you_mean(m.name, c.attributes));
        if (m.atoms.size() != 1) return fail(error, "attribute " + m.name + " takes one value");
        return true;
    case TimedMessage::float_msg:
    case TimedMessage::int_msg:
        // Inlets count from 0: with two inlets, 0 and 1 pass and 2 is refused.
        if (m.inlet >= inlets) return fail(error, who + " has no inlet " + std::to_string(m.inlet));
        // Either method is enough, so an int message passes for a class that has just "float".
        if (!has(c.methods, "float") && !has(c.methods, "int"))
            return fail(error, who + " does not take number messages");
        return true;
    case TimedMessage::named_msg:
        // An attribute's name alone sets it too ("high 3"), as the host allows.
        if (m.name == "dsp" || m.name == "dsp64" || m.name == "assist" ||
            (!has(c.methods, m.name) && !has(c.attributes, m.name)))
            return fail(error, "unknown message '" + m.name + "' for " + who + " (it takes " +
                                   join(messages_of(c), ", ") + ")" +
                                   did_you_mean(m.name, messages_of(c)));
        // Every message of these classes takes numbers; seed takes one whole number.
        for (const vxcore::Atom& a : m.atoms)
            if (!a.is_number())
                return fail(error, "message '" + m.text + "': '" + a.s + "' is not a number");
        // The loop above has already proved the atoms numeric, and the count is tested before
        // atoms[0] is read. "seed 3.0" passes, "seed 3.5" does not.
        if (m.name == "seed" &&
            (m.atoms.size() != 1 || m.atoms[0].number() != std::floor(m.atoms[0].number())))
            return fail(error, "seed takes one whole number, not '" + m.text + "'");
        return true;
    }
    return true;
}

} // namespace vxtool
