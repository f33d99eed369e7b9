/*
 * Loads the class description without exceptions: a missing file, bad JSON and a wrong shape each
 * come back as nothing plus a reason in error, while text lookups answer absence with an empty
 * string.
 */
#include "tools/class_docs.h"

#include <fstream>

namespace vxtool {

std::optional<nlohmann::json> read_class_docs(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    // With exceptions switched off, a syntax error yields a discarded value, tested below.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("classes") ||
        !doc["classes"].is_array()) {
        error = path + " is not a class description (no \"classes\" array)";
        return std::nullopt;
    }
    nlohmann::json classes = nlohmann::json::array();
    for (auto& c : doc["classes"])
        if (c.is_object()) classes.push_back(std::move(c));
    return classes;
}

// Null counts as absent; numbers, lists and objects come back as JSON text.
std::string doc_text(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace vxtool
