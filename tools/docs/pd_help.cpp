// Writes one Pd help patch, vx.NAME~-help.pd, per class, in the shape of
// Pd's own help patches: a title line, what the class does, an example at
// the top with its controls, the level stage (a gain that starts low, then
// [clip~ -0.5 0.5], so nothing beyond -6 dBFS reaches [dac~]), a
// [pd reference] subpatch (arguments, inlets, outlet, messages,
// attributes) and the family's other classes. Texts, the example and its
// controls come from docs/classes.json; ranges, defaults and assist texts
// from the class itself, loaded in the stand-in host.
//   vx_pd_help --json docs/classes.json --plugins DIR --out DIR [--examples DIR] CLASS...
// With --examples it also writes the example patches that the file lists.
//
// Layout: every box that feeds the example sits in one column to the right
// of it, so each cord runs down and to the left, past the boxes below it in
// the column; comments sit right of the column, where no cord runs.
#include "host/host.h"
#include "tools/docs/class_docs.h"
#include "tools/docs/texts.h"
#include "tools/text_wrap.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A control of the example: a number box for an inlet or an attribute.
struct Control {
    int inlet = -1;        // the inlet it feeds, or -1 for an attribute
    std::string attribute; // the attribute it sets
    int argument = -1;     // the creation argument it starts from, for an inlet
    std::string label, unit;
    double min = 0, max = 0;
    double start = 0; // the value the example runs at
};

// What docs/classes.json says of one class; empty where it says nothing.
struct Doc {
    std::string family, summary, description, example, outlet, levels;
    std::vector<std::string> arguments, inlets, messages;
    std::vector<double> argument_defaults;         // per creation argument, 0 where none
    std::map<std::string, std::string> attributes; // name -> description
    std::map<std::string, std::string> units;      // name -> unit, where given
    // The help example: an input source ("sine:F[:A]") or a box feeding the
    // left inlet, what follows the class ("dcblock", "osc"), the starting
    // gain, the controls, the other messages and what it plays.
    std::string input, before, after, plays;
    double gain = 0.1;
    std::vector<Control> controls;
    std::vector<std::string> help_messages;
};

// An example patch: what it shows, its chain of boxes and the starting gain.
struct Example {
    std::string name, title;
    std::vector<std::string> chain;
    double gain = 0.1;
};

using vxtool::doc_text;
using vxtool::number_text;
using vxtool::param_text;

// The examples that docs/classes.json lists beside the classes.
std::vector<Example> read_examples(const std::string& path) {
    std::vector<Example> out;
    std::ifstream in(path);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    const auto list = doc.find("examples");
    if (list == doc.end() || !list->is_array()) return out;
    for (const auto& x : *list) {
        if (!x.is_object()) continue;
        Example e;
        e.name = doc_text(x, "name");
        e.title = doc_text(x, "title");
        if (auto c = x.find("chain"); c != x.end() && c->is_array())
            for (const auto& t : *c)
                if (t.is_string()) e.chain.push_back(t.get<std::string>());
        if (x.contains("gain") && x["gain"].is_number()) e.gain = x["gain"].get<double>();
        if (!e.name.empty()) out.push_back(e);
    }
    return out;
}

void read_help(const nlohmann::json& h, Doc& d) {
    if (!h.is_object()) return;
    d.input = doc_text(h, "input");
    d.before = doc_text(h, "before");
    d.after = doc_text(h, "after");
    d.plays = doc_text(h, "plays");
    if (h.contains("gain") && h["gain"].is_number()) d.gain = h["gain"].get<double>();
    if (auto a = h.find("controls"); a != h.end() && a->is_array())
        for (const auto& x : *a) {
            if (!x.is_object()) continue;
            Control c;
            c.inlet = x.value("inlet", -1);
            c.argument = x.value("argument", -1);
            c.attribute = doc_text(x, "attribute");
            c.label = c.attribute.empty() ? doc_text(x, "label") : c.attribute;
            c.unit = doc_text(x, "unit");
            c.min = x.value("min", 0.0);
            c.max = x.value("max", 0.0);
            d.controls.push_back(c);
        }
    if (auto a = h.find("messages"); a != h.end() && a->is_array())
        for (const auto& x : *a)
            if (x.is_string()) d.help_messages.push_back(x.get<std::string>());
}

std::map<std::string, Doc> read_docs(const std::string& path) {
    std::map<std::string, Doc> docs;
    std::string error;
    const auto classes = vxtool::read_class_docs(path, error);
    if (!classes) {
        std::fprintf(stderr, "vx_pd_help: %s; using the classes alone\n", error.c_str());
        return docs;
    }
    for (const auto& c : *classes) {
        Doc d;
        d.family = doc_text(c, "family");
        d.summary = doc_text(c, "summary");
        d.description = doc_text(c, "description");
        d.example = doc_text(c, "example");
        d.outlet = doc_text(c, "outlet");
        d.levels = doc_text(c, "levels");
        if (auto a = c.find("arguments"); a != c.end() && a->is_array())
            for (const auto& x : *a) {
                if (!x.is_object()) continue;
                d.arguments.push_back(param_text(vxtool::param_of(x)));
                const auto def = x.find("default");
                d.argument_defaults.push_back(
                    def != x.end() && def->is_number() ? def->get<double>() : 0);
            }
        if (auto a = c.find("inlets"); a != c.end() && a->is_array())
            for (const auto& x : *a)
                d.inlets.push_back(x.is_object() ? doc_text(x, "description") : "");
        if (auto a = c.find("messages"); a != c.end() && a->is_array())
            for (const auto& x : *a)
                if (x.is_object()) d.messages.push_back(vxtool::message_text(x));
        if (auto a = c.find("attributes"); a != c.end() && a->is_array())
            for (const auto& x : *a)
                if (x.is_object()) {
                    d.attributes[doc_text(x, "name")] = doc_text(x, "description");
                    d.units[doc_text(x, "name")] = doc_text(x, "unit");
                }
        if (auto h = c.find("help"); h != c.end()) read_help(*h, d);
        docs[doc_text(c, "name")] = d;
    }
    return docs;
}

// Text as a Pd comment shows it: a semicolon, which Pd shows as the end of
// a line, becomes a dash; backticks (code marks in the descriptions) go.
std::string pd_shown(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ';') {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += " \xe2\x80\x93";
        } else if (c != '`') {
            out += c;
        }
    }
    return out;
}

// True when Pd reads the word as a number and shows it otherwise than it
// is written ("0." as "0", "1e3" as "1000").
bool pd_changes_number(const std::string& w) {
    size_t i = w[0] == '-' ? 1 : 0, digits = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])))
        ++i, ++digits;
    if (i < w.size() && w[i] == '.') ++i;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])))
        ++i, ++digits;
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        size_t j = i + 1;
        if (j < w.size() && (w[j] == '+' || w[j] == '-')) ++j;
        const size_t start = j;
        while (j < w.size() && std::isdigit(static_cast<unsigned char>(w[j])))
            ++j;
        if (j == start) return false;
        i = j;
    }
    if (i != w.size()) return false;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", std::strtod(w.c_str(), nullptr));
    return w != shown;
}

// The shown text as a Pd comment holds it, as Pd itself saves it: a comma
// as its own escaped word (" \, "), dollars escaped, braces (which Pd's
// editor takes for its own) as parentheses, and a word that Pd would read
// as a number of another spelling with its last character escaped, so that
// it stays a word ("0\." shows as "0.").
std::string pd_text(const std::string& text) {
    std::string out, word;
    auto end_word = [&] {
        if (!word.empty() && pd_changes_number(word)) word.insert(word.size() - 1, "\\");
        out += word;
        word.clear();
    };
    for (char c : pd_shown(text)) {
        if (c == ',') {
            end_word();
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += " \\, ";
        } else if (c == '$') {
            word += "\\$";
        } else if (c == '{') {
            word += '(';
        } else if (c == '}') {
            word += ')';
        } else if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            end_word();
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            word += c;
        }
    }
    end_word();
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Characters and wrapped lines as Pd counts them (a semicolon ends a line).
int chars(const std::string& s) {
    return vxtool::display_chars(s);
}
int wrapped_lines(const std::string& s, int width) {
    return vxtool::wrapped_lines(s, width, true);
}

// Pd's font of size 12: 7 pixels a character, 16 a line; a box adds a
// small margin.
constexpr int char_w = 7, line_h = 16, box_h = 21, number_digits = 5;
// An example box longer than this wraps; the level stage's width.
constexpr int example_wrap = 44, level_stage_w = 480;
int box_width(const std::string& text, int wrap = 60) {
    return std::max(3, std::min(wrap, chars(text))) * char_w + 6;
}

struct Patch {
    std::vector<std::string> lines, cords; // boxes, then their connections

    int count = 0;
    int y = 12;
    int add(const std::string& line) {
        lines.push_back(line);
        return count++;
    }
    // An object box; text beyond Pd's 60 characters gets a width of its own
    // rather than wrapping, unless `wrap` gives the width to wrap at.
    int obj(int x, int at, const std::string& t, int wrap = 0) {
        const int w = wrap ? wrap : chars(t) > 60 ? chars(t) : 0;
        const std::string width = w ? ", f " + std::to_string(w) : "";
        return add("#X obj " + std::to_string(x) + " " + std::to_string(at) + " " + t + width +
                   ";");
    }
    int msg(int x, int at, const std::string& t) {
        return add("#X msg " + std::to_string(x) + " " + std::to_string(at) + " " + t + ";");
    }
    int floatatom(int x, int at, double lo, double hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g %g", lo, hi);
        return add("#X floatatom " + std::to_string(x) + " " + std::to_string(at) + " 7 " + range +
                   " 0 - - - 0;");
    }
    // A number box that starts at `init` and sends it when the patch opens
    // (an IEM number box with its init flag: the first drag goes on from
    // there). Five digits of Pd's font of size 12.
    int number(int x, int at, double lo, double hi, double init) {
        char fields[160];
        std::snprintf(
            fields, sizeof fields,
            "nbx %d 14 %g %g 0 1 empty empty empty 0 -8 0 12 #fcfcfc #000000 #000000 %g 256",
            number_digits, lo, hi, init);
        return add("#X obj " + std::to_string(x) + " " + std::to_string(at) + " " + fields + ";");
    }
    // A comment of `width` characters at (x, at); returns its height.
    int comment(int x, int at, const std::string& t, int width) {
        add("#X text " + std::to_string(x) + " " + std::to_string(at) + " " + pd_text(t) + ", f " +
            std::to_string(width) + ";");
        return wrapped_lines(pd_shown(t), width) * line_h + 4;
    }
    // A comment at the left margin; moves on.
    void text(const std::string& t, int width = 96, int x = 20) {
        if (t.empty()) return;
        y += comment(x, y, t, width) + 6;
    }
    void connect(int a, int o, int b, int i) {
        cords.push_back("#X connect " + std::to_string(a) + " " + std::to_string(o) + " " +
                        std::to_string(b) + " " + std::to_string(i) + ";");
    }
};

// The range a class declares for an attribute.
std::string range_text(const vxhost::Attribute& a) {
    return vxtool::range_text(a.use_min ? std::optional(a.min) : std::nullopt,
                              a.use_max ? std::optional(a.max) : std::nullopt);
}

// The reference subpatch: arguments, inlets, outlet, messages, attributes.
std::vector<std::string> reference(const vxhost::ClassInfo& info, const vxhost::Box& box,
                                   const Doc& doc, const std::string& name) {
    Patch r;
    const bool numbers = info.has_method("float") || info.has_method("int");
    r.text("Reference: " + name, 90);
    r.text("Creation arguments:", 90);
    if (!doc.arguments.empty())
        for (const std::string& a : doc.arguments)
            r.text(a, 84, 40);
    else
        r.text(vxhost::arg_type_name(info.arg_type), 84, 40);
    if (!info.attributes.empty())
        r.text("then attribute settings: @NAME VALUE (for example @" + info.attributes[0].name +
                   " ...)",
               84, 40);
    r.text("Inlets:", 90);
    for (int k = 0; k < box.inlets(); ++k) {
        std::string t = std::to_string(k) + ": " + box.assist(ASSIST_INLET, k);
        if (size_t(k) < doc.inlets.size() && !doc.inlets[size_t(k)].empty() &&
            doc.inlets[size_t(k)] != box.assist(ASSIST_INLET, k))
            t += " - " + doc.inlets[size_t(k)];
        r.text(t, 84, 40);
    }
    r.text("Outlet: " + (doc.outlet.empty() ? box.assist(ASSIST_OUTLET, 0) : doc.outlet), 90);
    r.text("Messages:", 90);
    if (!doc.messages.empty()) {
        for (const std::string& m : doc.messages)
            r.text(m, 84, 40);
    } else {
        if (numbers) r.text("a number: sets the parameter of the inlet it reaches", 84, 40);
        if (info.has_method("seed"))
            r.text("seed N: restarts the random generator from N at the next vector", 84, 40);
        if (!numbers && !info.has_method("seed")) r.text("none", 84, 40);
    }
    if (!info.attributes.empty()) {
        r.text("Attributes (@NAME VALUE in the box, or a message NAME VALUE to the left inlet):",
               90);
        for (const vxhost::Attribute& a : info.attributes) {
            const auto v = box.get_attr(a.name);
            const auto u = doc.units.find(a.name);
            const auto d = doc.attributes.find(a.name);
            r.text(param_text({a.name, a.type, range_text(a), number_text(v ? *v : 0),
                               u == doc.units.end() ? "" : u->second,
                               d == doc.attributes.end() ? "" : d->second}),
                   84, 40);
        }
    }
    if (!doc.levels.empty()) r.text("Levels: " + doc.levels, 90);
    std::vector<std::string> out;
    out.push_back("#N canvas 60 60 720 " + std::to_string(r.y + 30) + " reference 0;");
    out.insert(out.end(), r.lines.begin(), r.lines.end());
    out.insert(out.end(), r.cords.begin(), r.cords.end());
    return out;
}

// A message for an attribute that the controls do not cover: a value other
// than its default, within its range.
std::string attribute_message(const vxhost::Attribute& a, double def) {
    double v = def == 0 ? 1 : def * 0.5;
    if (a.use_max && v > a.max) v = a.use_min ? a.min : a.max - 1;
    if (a.type == "long" || a.type == "char") v = double(long(v == def ? v + 1 : v));
    return a.name + " " + number_text(v);
}

// Where the example's feeds go: the column right of its box, with notes
// beside it.
struct Column {
    Patch& p;
    int col, note_x, note_w;
    int y;
    int note(int at, const std::string& t) { return p.comment(note_x, at, t, note_w); }
};

// A box of the help patch that feeds the example, and the inlet it feeds.
struct Feed {
    int box, inlet;
};

// The example's controls: a number box each, starting at the value the
// example runs at, through a message box for an attribute.
void add_controls(Column& k, const Doc& doc, std::vector<Feed>& feeds) {
    Patch& p = k.p;
    const int col = k.col;
    int& y = k.y;
    for (const Control& c : doc.controls) {
        std::string unit = c.unit;
        if (unit.empty() && !c.attribute.empty())
            if (auto u = doc.units.find(c.attribute); u != doc.units.end()) unit = u->second;
        std::string meaning;
        if (!c.attribute.empty()) {
            if (auto d = doc.attributes.find(c.attribute); d != doc.attributes.end())
                meaning = d->second;
        } else if (size_t(c.inlet) < doc.inlets.size()) {
            meaning = doc.inlets[size_t(c.inlet)];
        }
        const std::string t =
            param_text({c.label, "", vxtool::range_text(c.min, c.max), "", unit, meaning});
        const int atom = p.number(col, y, c.min, c.max, c.start);
        int h = k.note(y, t);
        if (!c.attribute.empty()) {
            const int m = p.msg(col, y + box_h + 6, c.attribute + " \\$1");
            p.connect(atom, 0, m, 0);
            feeds.push_back({m, 0});
            h = std::max(h, 2 * box_h + 6);
        } else {
            feeds.push_back({atom, c.inlet});
            h = std::max(h, box_h);
        }
        y += h + 10;
    }
}

// The messages the help shows: the documented ones, or else one for each
// attribute without a control and "seed 7" for a class with a seed.
std::vector<std::string> help_messages(const Doc& doc, const vxhost::ClassInfo* info,
                                       vxhost::Box* box) {
    std::vector<std::string> messages = doc.help_messages;
    if (messages.empty()) {
        for (const vxhost::Attribute& a : info->attributes) {
            bool controlled = false;
            for (const Control& c : doc.controls)
                controlled = controlled || c.attribute == a.name;
            const auto v = box->get_attr(a.name);
            if (!controlled) messages.push_back(attribute_message(a, v ? *v : 0));
        }
        if (info->has_method("seed")) messages.push_back("seed 7");
    }
    return messages;
}

// The messages as message boxes; the first of each word has a note (seed,
// or the attribute's default and meaning).
void add_messages(Column& k, const std::vector<std::string>& messages, const Doc& doc,
                  const vxhost::ClassInfo* info, vxhost::Box* box, std::vector<Feed>& feeds) {
    Patch& p = k.p;
    const int col = k.col;
    int& y = k.y;
    std::vector<std::string> described;
    for (const std::string& m : messages) {
        const std::string word = m.substr(0, m.find(' '));
        std::string t;
        if (std::find(described.begin(), described.end(), word) != described.end()) {
            t = "";
        } else if (word == "seed") {
            t = "restarts the generator from this seed";
        } else {
            for (const vxhost::Attribute& a : info->attributes)
                if (a.name == word) {
                    const auto v = box->get_attr(a.name);
                    const auto d = doc.attributes.find(a.name);
                    t = vxtool::default_note(number_text(v ? *v : 0),
                                             d == doc.attributes.end() ? "" : d->second);
                }
        }
        described.push_back(word);
        const int b = p.msg(col, y, m);
        const int h = t.empty() ? box_h : std::max(box_h, k.note(y, t));
        feeds.push_back({b, 0});
        y += h + 6;
    }
}

// A signal to transform: an oscillator (with its amplitude) or a box; a
// sine where the description names none and the left inlet takes only a
// signal.
void add_source(Column& k, const Doc& doc, vxhost::Box* box, std::vector<Feed>& feeds) {
    Patch& p = k.p;
    const int col = k.col;
    int& y = k.y;
    std::string input = doc.input;
    if (input.empty() && doc.before.empty() && box->signal_inlets() > 0 &&
        box->assist(ASSIST_INLET, 0).rfind("(signal)", 0) == 0)
        input = "sine:220";
    if (!input.empty() || !doc.before.empty()) {
        const std::string what =
            "into the left inlet: " + (doc.inlets.empty() || doc.inlets[0].empty()
                                           ? box->assist(ASSIST_INLET, 0)
                                           : doc.inlets[0]);
        int source;
        if (!doc.before.empty()) {
            source = p.obj(col, y, doc.before);
            k.note(y, what);
        } else {
            double f = 220, a = 1;
            std::sscanf(input.c_str(), "sine:%lf:%lf", &f, &a);
            source = p.obj(col, y, "osc~ " + number_text(f));
            if (a != 1) {
                y += box_h + 10;
                const int amp = p.obj(col, y, "*~ " + number_text(a));
                p.connect(source, 0, amp, 0);
                source = amp;
            }
            k.note(y, what);
        }
        feeds.push_back({source, 0});
        y += box_h + 14;
    }
}

// The level stage below `last` at `y`: the gain (starting low), the limiter,
// the speakers and a level meter; returns the y below it.
int level_stage(Patch& p, int last, int y, double start_gain) {
    const int gain = p.number(140, y, 0, 1, start_gain);
    p.comment(210, y, "gain (0 to 1)", 20);
    const int mul = p.obj(20, y + 36, "*~ 0");
    p.connect(last, 0, mul, 0);
    p.connect(gain, 0, mul, 1);
    const int clip = p.obj(20, y + 76, "clip~ -0.5 0.5");
    p.comment(140, y + 76, "never beyond -6 dBFS", 30);
    p.connect(mul, 0, clip, 0);
    const int dac = p.obj(20, y + 116, "dac~");
    const int env = p.obj(110, y + 116, "env~");
    const int level = p.floatatom(110, y + 146, 0, 0);
    p.comment(180, y + 146, "level in dB (100 = full scale)", 40);
    p.connect(clip, 0, dac, 0);
    p.connect(clip, 0, dac, 1);
    p.connect(clip, 0, env, 0);
    p.connect(env, 0, level, 0);
    return y + 180;
}

// Writes the patch to `path` in a window of `width` that holds it whole.
bool save_patch(const Patch& p, int width, const std::string& path, const std::string& head = "") {
    std::ofstream f(path);
    f << "#N canvas 40 40 " << width << " " << p.y + 10 << " 12;\n" << head;
    for (const std::string& line : p.lines)
        f << line << "\n";
    for (const std::string& line : p.cords)
        f << line << "\n";
    if (!f) {
        std::fprintf(stderr, "vx_pd_help: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The number a creation argument of the example text gives, if it has one
// there.
std::optional<double> example_argument(const std::string& example, int k) {
    std::istringstream in(example);
    std::string w;
    in >> w; // the class
    for (int i = 0; in >> w && w[0] != '@'; ++i)
        if (i == k) {
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            if (end && *end == 0) return v;
        }
    return std::nullopt;
}

// The value each control starts at: the attribute as the example box has
// it, or the creation argument that sets the inlet (its default where the
// example gives none).
void set_start_values(vxhost::Host& host, const std::string& example, Doc& doc) {
    auto box = host.create(example);
    for (Control& c : doc.controls) {
        if (!c.attribute.empty()) {
            if (const auto v = box ? box->get_attr(c.attribute) : std::nullopt) c.start = *v;
        } else if (c.argument >= 0) {
            const auto v = example_argument(example, c.argument);
            c.start = v ? *v
                      : size_t(c.argument) < doc.argument_defaults.size()
                          ? doc.argument_defaults[size_t(c.argument)]
                          : 0;
        }
        c.start = std::clamp(c.start, c.min, c.max);
    }
    host.clear_console();
}

bool write_help(vxhost::Host& host, const std::string& name, Doc doc,
                const std::vector<std::string>& siblings, const std::string& out_dir) {
    std::string error;
    const vxhost::ClassInfo* info = host.load_class(name, &error);
    if (!info) {
        std::fprintf(stderr, "vx_pd_help: %s\n", error.c_str());
        return false;
    }
    auto box = host.create(name, &error);
    if (!box) {
        std::fprintf(stderr, "vx_pd_help: %s\n", error.c_str());
        return false;
    }
    host.clear_console();

    // The example and what feeds it: the column right of the box (a long
    // box text wrapped), its notes right of that, in a window of at least
    // the notes' width.
    std::string example = doc.example.empty() ? name : doc.example;
    if (example.rfind(name, 0) != 0) example = name;
    set_start_values(host, example, doc);
    const int wrap = chars(example) > example_wrap ? example_wrap : 0;
    const int col = std::max(260, 20 + box_width(example, example_wrap) + 60);
    const int note_x = col + 110;
    const int width = std::max(840, note_x + 66 * char_w + 30);
    const int note_w = (width - 30 - note_x) / char_w;
    const int text_w = (width - 40) / char_w;

    Patch p;
    const std::string summary = doc.summary.empty() ? box->assist(ASSIST_OUTLET, 0) : doc.summary;
    p.text(name + " \xe2\x80\x93 " + summary, text_w);
    p.text(doc.description, text_w);
    if (!doc.plays.empty()) p.text("Example: " + doc.plays + ".", text_w);
    // Sound on and off, above everything the cords pass.
    p.msg(20, p.y, "\\; pd dsp 1");
    p.msg(110, p.y, "\\; pd dsp 0");
    p.comment(200, p.y + 8, "turn the sound on (and off), then raise the gain (0 to 1)", 60);
    p.y += 2 * line_h + 16;

    std::vector<Feed> feeds;
    Column k{p, col, note_x, note_w, p.y};
    add_controls(k, doc, feeds);
    add_messages(k, help_messages(doc, info, box.get()), doc, info, box.get(), feeds);
    add_source(k, doc, box.get(), feeds);
    int y = k.y;
    const int top = y + 20;
    const int object = p.obj(20, top, example, wrap);
    for (const Feed& f : feeds)
        p.connect(f.box, 0, object, f.inlet);

    // The level stage: what follows the class, the gain (starting low),
    // the limiter, the speakers and a level meter.
    y = top + wrapped_lines(example, wrap ? wrap : 1000) * line_h + 5 + 19;
    int last = object;
    if (doc.after == "dcblock" || doc.after == "osc") {
        const int b = p.obj(20, y, doc.after == "osc" ? "osc~" : "hip~ 5");
        p.comment(90, y, doc.after == "osc" ? "a sine at that frequency" : "removes the DC", 30);
        p.connect(last, 0, b, 0);
        last = b;
        y += box_h + 19;
    }
    p.y = level_stage(p, last, y, doc.gain);

    // The family's other classes, named in a comment right of the level
    // stage: an object box of each would be created, and some complain of
    // missing arguments.
    // Right of the level stage: the reference, then the family's other
    // classes, named in a comment (an object box of each would be created,
    // and some complain of missing arguments).
    const std::vector<std::string> ref = reference(*info, *box, doc, name);
    for (const std::string& line : ref)
        p.lines.push_back(line);
    p.add("#X restore " + std::to_string(level_stage_w) + " " + std::to_string(y) +
          " pd reference;");
    p.comment(level_stage_w + 120, y, "arguments, inlets, outlet, messages, attributes",
              (width - 30 - level_stage_w - 120) / char_w);
    if (!siblings.empty()) {
        std::string also;
        for (size_t i = 0; i < siblings.size(); ++i)
            also += (i == 0 ? "" : i + 1 == siblings.size() ? " and " : ", ") + siblings[i];
        p.comment(level_stage_w, y + 36,
                  "See also " + also + " (their help: put one in a patch, right-click it, Help).",
                  (width - 30 - level_stage_w) / char_w);
    }
    box.reset();

    return save_patch(p, width, out_dir + "/" + name + "-help.pd");
}

// An example patch: a chain of boxes, each into the next one's left inlet,
// then the level stage. It sits in a folder below the externals, which
// [declare] puts on its search path.
bool write_example(const Example& e, const std::string& out_dir) {
    Patch p;
    p.text(e.title, 96);
    p.text("Turn the sound on, then raise the gain (0 to 1):", 96);
    p.msg(20, p.y, "\\; pd dsp 1");
    p.msg(110, p.y, "\\; pd dsp 0");
    p.y += 2 * line_h + 16;
    int last = -1;
    for (std::string text : e.chain) {
        // The host's sine oscillator under Pd's name.
        if (text.rfind("cycle~", 0) == 0) text = "osc~" + text.substr(6);
        const int b = p.obj(20, p.y, text);
        if (last >= 0) p.connect(last, 0, b, 0);
        last = b;
        p.y += box_h + 19;
    }
    if (last < 0) return false;
    p.y = level_stage(p, last, p.y, e.gain);
    p.obj(20, p.y, "declare -path ..");
    p.comment(160, p.y, "finds the vx objects in the folder above", 50);
    p.y += box_h + 14;
    return save_patch(p, 760, out_dir + "/" + e.name + ".pd", "#X declare -path ..;\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string json, plugins, out, examples;
    std::vector<std::string> classes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--json" || a == "--plugins" || a == "--out" || a == "--examples") &&
            i + 1 < argc) {
            (a == "--json"      ? json
             : a == "--plugins" ? plugins
             : a == "--out"     ? out
                                : examples) = argv[++i];
        } else {
            classes.push_back(a);
        }
    }
    if (out.empty() || plugins.empty() || classes.empty()) {
        std::fprintf(
            stderr,
            "usage: vx_pd_help --json FILE --plugins DIR --out DIR [--examples DIR] CLASS...\n");
        return 2;
    }
    const std::map<std::string, Doc> docs = read_docs(json);
    vxhost::Host host({plugins});
    int failed = 0;
    for (const std::string& c : classes) {
        auto d = docs.find(c);
        const Doc doc = d == docs.end() ? Doc{} : d->second;
        std::vector<std::string> siblings;
        for (const std::string& other : classes)
            if (other != c && !doc.family.empty()) {
                auto o = docs.find(other);
                if (o != docs.end() && o->second.family == doc.family) siblings.push_back(other);
            }
        if (!write_help(host, c, doc, siblings, out)) ++failed;
    }
    if (!examples.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(examples, ec);
    }
    if (!examples.empty())
        for (const Example& e : read_examples(json))
            if (!write_example(e, examples)) ++failed;
    return failed ? 1 : 0;
}
