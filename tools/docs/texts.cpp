/*
 * Turns JSON description entries and declared bounds into short display strings. param_of reads an
 * entry into a Param whose range and default are already text; param_facts, param_head and
 * param_text then each build on the one before. In a Param an empty string stands for a missing
 * part, and the joins leave out its separator with it.
 */
#include "tools/docs/texts.h"

#include "tools/docs/class_docs.h"

#include <cstdio>

namespace vxtool {

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string number_text(const nlohmann::json& v) {
    // Integers stay off the double path, where %g keeps six significant digits and 1000000 would
    // come out as 1e+06.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return number_text(v.get<double>());
    return v.is_string() ? v.get<std::string>() : v.dump();
}

namespace {

// Bounds arrive as text, so a bound of 0 is "0" and still counts as present; only an empty string
// means unbounded.
std::string range_of(const std::string& min, const std::string& max) {
    if (!min.empty() && !max.empty()) return min + " to " + max;
    if (!min.empty()) return "at least " + min;
    if (!max.empty()) return "at most " + max;
    return {};
}

} // namespace

std::string range_text(const nlohmann::json& entry) {
    return range_of(entry.contains("min") ? number_text(entry["min"]) : "",
                    entry.contains("max") ? number_text(entry["max"]) : "");
}

std::string range_text(std::optional<double> min, std::optional<double> max) {
    return range_of(min ? number_text(*min) : "", max ? number_text(*max) : "");
}

Param param_of(const nlohmann::json& entry) {
    Param p;
    p.name = doc_text(entry, "name");
    p.type = doc_text(entry, "type");
    p.range = range_text(entry);
    if (entry.contains("default")) p.default_value = number_text(entry["default"]);
    p.unit = doc_text(entry, "unit");
    p.description = doc_text(entry, "description");
    return p;
}

std::string param_facts(const Param& p) {
    std::string s;
    for (const std::string* part : {&p.type, &p.range})
        if (!part->empty()) s += (s.empty() ? "" : ", ") + *part;
    if (!p.default_value.empty()) s += (s.empty() ? "default " : ", default ") + p.default_value;
    // The unit follows a space, not a comma, so it reads as part of the value before it: "float, 0
    // to 6, default 1 s".
    if (!p.unit.empty()) s += (s.empty() ? "" : " ") + p.unit;
    return s;
}

std::string param_head(const Param& p) {
    const std::string facts = param_facts(p);
    return facts.empty() ? p.name : p.name + " (" + facts + ")";
}

std::string param_text(const Param& p) {
    const std::string head = param_head(p);
    return p.description.empty() ? head : head + ": " + p.description;
}

std::string message_text(const nlohmann::json& message) {
    std::string s = doc_text(message, "name");
    if (const std::string args = doc_text(message, "args"); !args.empty()) s += " " + args;
    // A message without an "inlet" key is shown as inlet 0.
    s += " (inlet " + std::to_string(message.value("inlet", 0)) + ")";
    const std::string d = doc_text(message, "description");
    return d.empty() ? s : s + ": " + d;
}

std::string default_note(const std::string& default_value, const std::string& description) {
    const std::string s = "default " + default_value;
    return description.empty() ? s : s + ": " + description;
}

} // namespace vxtool
