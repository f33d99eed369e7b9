/*
 * Loads the class descriptions, reporting malformed JSON through a message instead of an
 * exception, and supplies the name order and field text used to show them. The functions share no
 * state.
 */
#include "tools/docs/class_docs.h"

#include <fstream>

namespace vxtool {

std::optional<nlohmann::json> read_class_docs(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("classes") ||
        !doc["classes"].is_array()) {
        error = path + " is not a class description (no \"classes\" array)";
        return std::nullopt;
    }
    nlohmann::json classes = nlohmann::json::array();
    // Entries that are not objects are dropped without an error, so callers can look up keys in
    // each one.
    for (auto& c : doc["classes"])
        if (c.is_object()) classes.push_back(std::move(c));
    return classes;
}

bool natural_less(const std::string& a, const std::string& b) {
    const auto stem = [](const std::string& s) {
        return !s.empty() && s.back() == '~' ? s.substr(0, s.size() - 1) : s;
    };
    const std::string x = stem(a), y = stem(b);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (digit(x[i]) && digit(y[j])) {
            size_t ie = i, je = j;
            while (ie < x.size() && digit(x[ie]))
                ++ie;
            while (je < y.size() && digit(y[je]))
                ++je;
            // Compare the runs as numbers: without leading zeros, the longer is larger.
            size_t iz = i, jz = j;
            // Stops before the last digit, so a run of zeros still counts as 0.
            while (iz + 1 < ie && x[iz] == '0')
                ++iz;
            while (jz + 1 < je && y[jz] == '0')
                ++jz;
            // 10 against 2: two digits against one, so 2 comes first.
            if (ie - iz != je - jz) return ie - iz < je - jz;
            const int c = x.compare(iz, ie - iz, y, jz, je - jz);
            if (c != 0) return c < 0;
            // Equal numbers: fewer leading zeros first, 7 before 07.
            if (ie - i != je - j) return ie - i < je - j;
            i = ie;
            j = je;
        } else {
            // Unsigned, so bytes above 127 sort after ASCII whatever the signedness of char.
            if (x[i] != y[j])
                return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]);
            ++i;
            ++j;
        }
    }
    if (x.size() - i != y.size() - j) return x.size() - i < y.size() - j;
    // Equal stems differ at most by the ~; identical names give false, as sorting requires.
    return a < b;
}

std::string doc_text(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return "";
    // Other types become JSON text: the number 0.5 gives "0.5".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace vxtool
