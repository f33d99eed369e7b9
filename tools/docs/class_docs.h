// docs/classes.json, the one description of every class, read once for
// every program that shows it (the vx tool's list and info, vx-describe,
// the Pd help patches).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vxtool {

// The "classes" array of the file, each entry an object; nothing, with a
// one-line reason, when the file is missing, is not JSON or has no such array.
std::optional<nlohmann::json> read_class_docs(const std::string& path, std::string& error);

// Class names in the order a reader expects: runs of digits compare as
// numbers, a name before the same name with a number (vx.dust~ before
// vx.dust2~, vx.lfnoise2~ before vx.lfnoise10~); the trailing ~ is ignored.
bool natural_less(const std::string& a, const std::string& b);

// A text field of a class entry (or of one of its parts); "" where absent.
std::string doc_text(const nlohmann::json& entry, const char* key);

} // namespace vxtool
