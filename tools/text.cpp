/*
 * Reads numbers, makes user text printable and words the suggestions and notes of the tool's
 * messages. The number readers give an empty optional when characters are left over, not the part
 * they could read. nearest ranks candidates by edit distance, on whole names and on names stripped
 * to their core, and did_you_mean puts its picks into words. unread_notes builds on these to
 * explain the words a class passed over.
 */
#include "tools/text.h"

#include "host/core/host_core.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vxtool {

std::optional<double> to_number(const std::string& s) {
    if (!vxcore::is_decimal(s)) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // An overflow comes back from strtod as infinity and is refused here too.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> to_integer(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow through errno, so a value left by an earlier call has to be cleared
    // or it would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno) return std::nullopt;
    return v;
}

std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {

// Levenshtein distance kept in one row: when round i starts, row[j] is the distance between the
// first i - 1 characters of a and the first j of b. diagonal saves the entry that the round has
// already overwritten. "dust" to "dusk" gives 1.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Class names compare by their core word too, so "gendy1" finds vx.gendy1~.
std::string core_of(const std::string& name) {
    std::string s = name;
    if (s.rfind("vx.", 0) == 0) s = s.substr(3);
    if (!s.empty() && s.back() == '~') s.pop_back();
    while (s.rfind("--", 0) == 0 || s.rfind("@", 0) == 0)
        s = s.substr(1);
    return s;
}

} // namespace

std::vector<std::string> nearest(const std::string& word,
                                 const std::vector<std::string>& candidates, size_t limit) {
    std::vector<std::pair<size_t, std::string>> scored;
    const std::string w = core_of(word);
    for (const std::string& c : candidates) {
        // The better of the two comparisons counts: "gendy1" is 4 edits from "vx.gendy1~", but the
        // cores are equal, so d is 0.
        const size_t d = std::min(edit_distance(word, c), edit_distance(w, core_of(c)));
        // A third of the core's length, rounded up, between 1 and 3: "saw" allows 1 edit, "gendy1"
        // 2, and 7 characters or more 3.
        const size_t allowed =
            std::max<size_t>(1, std::min<size_t>(3, (core_of(c).size() + 2) / 3));
        const std::string cc = core_of(c);
        // The shorter side needs three characters, or a single letter would match far too much. A
        // prefix counts as one edit at most, so "gen" finds "gendy1" although it is 3 edits away.
        const bool prefix =
            (w.size() >= 3 && cc.rfind(w, 0) == 0) || (cc.size() >= 3 && w.rfind(cc, 0) == 0);
        if (d <= allowed || prefix) scored.emplace_back(prefix ? std::min<size_t>(d, 1) : d, c);
    }
    // Stable, so names at equal distance stay in the caller's order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (const auto& [d, c] : scored) {
        // Only the nearest: an exact core match ("gendy1") stands alone.
        if (out.size() == limit || d > scored.front().first) break;
        out.push_back(c);
    }
    return out;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    const auto near = nearest(word, candidates);
    if (near.empty()) return "";
    std::string s = " (did you mean ";
    // Gives "A", "A or B" or "A, B or C".
    for (size_t i = 0; i < near.size(); ++i)
        s += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
    return s + "?)";
}

std::string join(const std::vector<std::string>& words, const std::string& sep) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i)
        s += (i ? sep : "") + words[i];
    return s;
}

// unread must be ascending, since runs are found by comparing neighbours: 1, 2, 5 makes one note
// on words 1 and 2 and another on word 5.
std::vector<std::string> unread_notes(const std::string& who, const std::string& cls,
                                      const std::vector<std::string>& words,
                                      const std::vector<size_t>& unread,
                                      const std::vector<std::string>& attributes) {
    std::vector<std::string> notes;
    for (size_t i = 0; i < unread.size();) {
        size_t j = i + 1; // the run of neighbouring words unread[i..j)
        while (j < unread.size() && unread[j] == unread[j - 1] + 1)
            ++j;
        std::vector<std::string> run;
        for (size_t k = i; k < j && unread[k] < words.size(); ++k)
            run.push_back(words[unread[k]]);
        // Moved on before the continue below, or an empty run would repeat for ever.
        i = j;
        if (run.empty()) continue;
        // A word that names (or nearly names) an attribute lacks its '@'.
        std::vector<std::string> settings;
        for (const std::string& a : attributes)
            settings.push_back("@" + a);
        // A number cannot be a misspelt attribute name, so it goes straight to the pointer to vx
        // info.
        std::string hint = to_number(run[0]) ? "" : did_you_mean(run[0], settings);
        if (hint.empty()) hint = " (vx info " + cls + " shows what it reads)";
        notes.push_back(who + " does not read '" + escaped(join(run, " ")) + "'" + hint);
    }
    return notes;
}

bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

} // namespace vxtool
