// The host core's values: box text words, host atoms, attribute settings
// and their checks, console text.
#include "host/core/internal.h"
#include "core/external/numeric.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vxcore {

// Each of the three makers leaves the members of the other kinds at zero or empty, so s is empty
// in a number atom.
Atom Atom::of_long(int64_t v) {
    return Atom{Long, v, 0, {}};
}
Atom Atom::of_float(double v) {
    return Atom{Float, 0, v, {}};
}
Atom Atom::of_symbol(std::string v) {
    return Atom{Symbol, 0, 0, std::move(v)};
}

// NaN fails both comparisons and comes back as it is. Infinities are clipped like other large
// values, so 1e300 and infinity both give the largest float.
double float_range(double v) {
    constexpr double m = std::numeric_limits<float>::max();
    return v > m ? m : v < -m ? -m : v;
}

bool is_decimal(std::string_view w) {
    // An optional sign, digits with at most one point, then e and digits.
    // Other words are not numbers, among them inf, nan and hexadecimal
    // forms such as 0x10, which strtod would also read.
    auto is_digit = [&](size_t k) {
        // The cast is needed because isdigit is undefined for a negative char, which bytes from
        // 0x80 up are where char is signed.
        return k < w.size() && std::isdigit(static_cast<unsigned char>(w[k]));
    };
    size_t k = (!w.empty() && (w[0] == '-' || w[0] == '+')) ? 1 : 0, mantissa = 0;
    for (; is_digit(k); ++k)
        ++mantissa;
    if (k < w.size() && w[k] == '.')
        for (++k; is_digit(k); ++k)
            ++mantissa;
    // The mantissa count decides here and at the return: ".5" and "5." have a digit and pass,
    // while "." and "e5" have none and fail.
    if (mantissa && k < w.size() && (w[k] == 'e' || w[k] == 'E')) {
        size_t e = k + 1;
        if (e < w.size() && (w[e] == '+' || w[e] == '-')) ++e;
        // Without digits, k goes one past any valid end, so the last test fails. For "5e" the size
        // is 2 and e is 2, k becomes 3, and 3 is not 2.
        k = is_digit(e) ? e : w.size() + 1; // an exponent needs digits
        while (is_digit(k))
            ++k;
    }
    return mantissa && k == w.size();
}

Atom parse_atom(std::string_view w) {
    if (w.empty()) return Atom::of_symbol("");
    // An integer: optional sign, then digits only.
    size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    // A sign alone is no integer: for "-" i is 1, which equals the size, and the word ends up as a
    // symbol.
    const bool digits = i < w.size() && std::all_of(w.begin() + i, w.end(),
                                                    [](char ch) { return ch >= '0' && ch <= '9'; });
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string text(w);
    if (digits) {
        int64_t v = 0;
        // from_chars accepts a leading minus but no plus, so a plus is stepped over.
        const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
        auto [p, ec] = std::from_chars(first, text.c_str() + text.size(), v);
        if (ec == std::errc() && p == text.c_str() + text.size()) return Atom::of_long(v);
        // Only integers beyond 64 bits get here, such as 9223372036854775808, which becomes a
        // float. The value is not clipped at this point; to_atoms and store_attr do that later.
        return Atom::of_float(std::strtod(text.c_str(), nullptr));
    }
    // Else a decimal number with a point or an exponent is a float (beyond
    // the float range the largest float of its sign); other words are symbols.
    if (is_decimal(w)) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod uses the decimal point of the current C locale and may stop early. The word then
        // stays a symbol instead of becoming a number cut short.
        if (end == text.c_str() + text.size()) return Atom::of_float(float_range(v));
    }
    return Atom::of_symbol(text);
}

// Words are split at white space alone, with no quoting, and keep their order. Blank text gives an
// empty list, which Host::create reports as an error.
std::vector<Atom> parse_atoms(std::string_view text) {
    std::vector<Atom> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word)
        out.push_back(parse_atom(word));
    return out;
}

bool is_attr_name(const Atom& a) {
    return a.kind == Atom::Symbol && !a.s.empty() && a.s[0] == '@';
}

bool is_attr_atom(const t_atom& a) {
    return a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

// Gives one host atom per input atom, in the same order. Floats are clipped before the cast to
// t_atom_float, so a value such as 1e300 arrives as the largest float.
std::vector<t_atom> to_atoms(const std::vector<Atom>& atoms) {
    std::vector<t_atom> out;
    for (const Atom& a : atoms) {
        t_atom t{};
        switch (a.kind) {
        case Atom::Long:
            t.a_type = TYPE_LONG;
            t.a_w.w_long = saturate_int<t_atom_long>(a.l);
            break;
        case Atom::Float:
            t.a_type = TYPE_FLOAT;
            t.a_w.w_float = t_atom_float(float_range(a.f));
            break;
        case Atom::Symbol:
            t.a_type = TYPE_SYMBOL;
            t.a_w.w_sym = gensym(a.s.c_str());
            break;
        }
        out.push_back(t);
    }
    return out;
}

// Every type other than long and float is read as a symbol, and a null symbol pointer gives the
// empty symbol.
Atom from_atom(const t_atom& a) {
    if (a.a_type == TYPE_LONG) return Atom::of_long(a.a_w.w_long);
    if (a.a_type == TYPE_FLOAT) return Atom::of_float(a.a_w.w_float);
    return Atom::of_symbol(a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text survives. A backslash is not escaped either, so
// the result cannot be turned back into the original without doubt.
std::string escape_controls(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != 0x7f) {
            out += ch;
            continue;
        }
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\r')
            out += "\\r";
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
            out += hex;
        }
    }
    return out;
}

const char* arg_type_name(ArgType t) {
    switch (t) {
    case ArgType::none:
        return "none";
    case ArgType::optional_float:
        return "optional float";
    case ArgType::optional_long:
        return "optional long";
    case ArgType::long_int:
        return "long";
    case ArgType::list:
        return "list";
    }
    return "?";
}

// An empty result means that the setting can be stored. The checks run from name to value because
// the later ones read what the earlier ones established. The type names accepted here must match
// the branches of store_attr, which writes nothing for a type it does not know.
std::string attr_problem(const t_class* c, const std::string& name,
                         const std::vector<Atom>& values) {
    if (name.empty()) return "no attribute name after '@'";
    const Attribute* a = c->attribute(name);
    if (!a) return "no attribute " + name;
    if (a->type != "long" && a->type != "float32" && a->type != "char")
        return "attribute " + name + " has the unknown type " + a->type;
    if (values.size() != 1) return "attribute " + name + " takes one value";
    if (!values[0].is_number())
        return "attribute " + name + ": '" + values[0].s + "' is not a number";
    return "";
}

void store_attr(void* record, const Attribute& a, const Atom& v) {
    double d = float_range(v.number());
    bool clipped = false;
    // The minimum is applied before the maximum, so the maximum wins if the two cross. An integer
    // 12 with a maximum of 10 gives d = 10 and sets clipped, so the stored value is taken from d
    // and not from v.l.
    if (a.use_min && d < a.min) d = a.min, clipped = true;
    if (a.use_max && d > a.max) d = a.max, clipped = true;
    char* field = static_cast<char*>(record) + a.offset;
    // The detour through double would round large integers: 9007199254740993 would come out as
    // 9007199254740992.
    const bool exact = v.kind == Atom::Long && !clipped; // an integer kept as it is
    // As the host stores them: a "long" is the target's C long (4 bytes on
    // Windows and wasm32, 8 on macOS and Linux), a "char" one byte.
    if (a.type == "long") {
        const long value = exact ? saturate_int<long>(v.l) : saturate_trunc<long>(d);
        // Copying exactly the bytes of the value leaves neighbouring fields alone and needs no
        // typed pointer into the record.
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "float32") {
        const float value = float(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "char") {
        const int8_t value = exact ? saturate_int<int8_t>(v.l) : saturate_trunc<int8_t>(d);
        std::memcpy(field, &value, sizeof value);
    }
}

// The atom at `first` must be an attribute word: it is taken as a name without a check, and substr
// throws on an empty string. Later names are found by the inner loop. The words "@a 1 2 @b" give a
// with two values and b with none; a bare "@" gives an empty name, which attr_problem refuses.
std::vector<Setting> settings_of(const std::vector<Atom>& args, size_t first) {
    std::vector<Setting> out;
    for (size_t i = first; i < args.size();) {
        size_t j = i + 1;
        while (j < args.size() && !is_attr_name(args[j]))
            ++j;
        out.push_back({args[i].s.substr(1), {args.begin() + long(i) + 1, args.begin() + long(j)}});
        i = j;
    }
    return out;
}

} // namespace vxcore
