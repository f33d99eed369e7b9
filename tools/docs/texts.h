// The texts of a class's creation arguments, attributes and messages, as
// every generator shows them (the class table, vx info, the Max and Pd
// help, the reference pages): formatted here once.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vxtool {

// A number as the texts show it: an integer of the description in full,
// any other number as %g ("0.5", "1"); a string as it is.
std::string number_text(const nlohmann::json& v);
std::string number_text(double v);

// "0 to 6", "at least 1", "at most 2", or "" when unbounded: the "min" and
// "max" of a description entry, or the bounds a class declares.
std::string range_text(const nlohmann::json& entry);
std::string range_text(std::optional<double> min, std::optional<double> max);

// A creation argument, an attribute or a control of the help, as its text
// shows it; "" where it has nothing to say.
struct Param {
    std::string name, type, range, default_value, unit, description;
};

// A creation argument or attribute of docs/classes.json as a Param.
Param param_of(const nlohmann::json& entry);

// "type, range, default D unit", the parts that are empty left out.
std::string param_facts(const Param& p);
// "name (type, range, default D unit)": the name and its facts (the name
// alone when it has none).
std::string param_head(const Param& p);
// The head, then ": description" where there is one.
std::string param_text(const Param& p);

// "name ARGS (inlet K): description", one message of a class.
std::string message_text(const nlohmann::json& message);

// The note beside a message box that sets an attribute: "default D: meaning".
std::string default_note(const std::string& default_value, const std::string& description);

} // namespace vxtool
