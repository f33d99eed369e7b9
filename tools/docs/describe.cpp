// vx-describe: turns the one description of every class (docs/classes.json)
// into what users read: the class table (docs/classes.md), the README's
// list of classes and the Max package (help
// patchers, reference pages, package-info.json, README, license, and the
// Windows and macOS plug-ins). Usage:
//   vx-describe docs CLASSES.json          rewrites docs/classes.md and the README's class list
//   vx-describe class-table CLASSES.json   docs/classes.md on standard output
//   vx-describe class-list CLASSES.json    the README's class list on standard output
//   vx-describe package CLASSES.json OUTDIR [--license FILE] [--win64 DIR] [--win32 DIR] [--macos DIR]
//               [--icon A.txt,B.txt,C.txt]   (renders, one sample a line, for icon.png)
// The license defaults to LICENSE in the folder above the one of CLASSES.json.
#include "tools/docs/class_docs.h"
#include "tools/docs/texts.h"
#include "tools/text_wrap.h"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* package_name = "vx";
constexpr const char* package_version = "1.0.0";

json read_classes(const std::string& path) {
    std::string error;
    auto classes = vxtool::read_class_docs(path, error);
    if (!classes) throw std::runtime_error(error);
    return *classes;
}

// The example patchers the file lists beside the classes: name, title, the
// chain of box texts and the starting gain.
json read_examples(const std::string& path) {
    std::ifstream in(path);
    const json doc = json::parse(in, nullptr, false);
    return doc.is_object() && doc.contains("examples") && doc["examples"].is_array()
               ? doc["examples"]
               : json::array();
}

std::string str(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

using vxtool::number_text;
using vxtool::param_of;
using vxtool::param_text;
using vxtool::range_text;

std::string md_escape(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

// ---- The class table (docs/classes.md) and the README's list ----

std::string arguments_cell(const json& c) {
    if (!c.contains("arguments") || c["arguments"].empty()) return "none";
    std::string s;
    for (const auto& a : c["arguments"])
        s += (s.empty() ? "" : "; ") + param_text(param_of(a));
    return s;
}

std::string inlets_cell(const json& c) {
    std::string s;
    int k = 0;
    for (const auto& in : c["inlets"]) {
        if (!s.empty()) s += "; ";
        s += (c["inlets"].size() > 1 ? (k == 0 ? "left: " : "right: ") : "") + str(in, "description");
        ++k;
    }
    return s.empty() ? "none" : s;
}

std::string messages_cell(const json& c) {
    std::string s;
    for (const auto& m : c["messages"]) {
        if (!s.empty()) s += ", ";
        s.append("`").append(str(m, "name")).append("`");
        if (c["inlets"].size() > 1) s += " (inlet " + std::to_string(m.value("inlet", 0)) + ")";
    }
    return s.empty() ? "none" : s;
}

std::string attributes_cell(const json& c) {
    std::string s;
    for (const auto& a : c["attributes"]) {
        vxtool::Param p = param_of(a);
        p.name = "`" + p.name + "`";
        s += (s.empty() ? "" : "; ") + param_text(p);
    }
    return s.empty() ? "none" : s;
}

// The classes in natural order (vx.dust~ before vx.dust2~), as vx list shows them.
std::vector<json> in_natural_order(const json& classes) {
    std::vector<json> out(classes.begin(), classes.end());
    std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
        return vxtool::natural_less(str(a, "name"), str(b, "name"));
    });
    return out;
}

constexpr const char* regenerate_line = "build/tools/vx-describe docs docs/classes.json";

// docs/classes.md: every class with its arguments, inlets, messages and
// attributes, then what each help example plays.
std::string class_table(const json& classes) {
    std::ostringstream out;
    out << "# The classes\n\n"
           "<!-- made from docs/classes.json by vx-describe; do not edit: change that file and run "
        << regenerate_line
        << " -->\n\n"
           "Every class with its creation arguments, inlets, messages and attributes, as\n"
           "`docs/classes.json` describes them (`./vx info CLASS` shows the same for one class).\n\n"
           "| class | what it does | creation arguments | inlets | messages | attributes |\n"
           "|---|---|---|---|---|---|\n";
    const auto sorted = in_natural_order(classes);
    for (const auto& c : sorted)
        out << "| `" << str(c, "name") << "` | " << md_escape(str(c, "summary")) << " | "
            << md_escape(arguments_cell(c)) << " | " << md_escape(inlets_cell(c)) << " | "
            << md_escape(messages_cell(c)) << " | " << md_escape(attributes_cell(c)) << " |\n";
    out << "\n## What each example plays\n\n"
           "The example of each class, as its help patch and `./vx info` play it:\n\n";
    for (const auto& c : sorted) {
        const json help = c.value("help", json::object());
        out << "- `" << str(c, "name") << "` (`" << str(c, "example") << "`)";
        if (!str(help, "plays").empty()) out << ": " << str(help, "plays") << ".";
        out << "\n";
    }
    return out.str();
}

// The README's short list: one line per class.
std::string class_list(const json& classes) {
    std::string out;
    for (const auto& c : in_natural_order(classes))
        out += "- `" + str(c, "name") + "`: " + str(c, "summary") + "\n";
    return out;
}

constexpr const char* list_begin = "<!-- classes: made from docs/classes.json by vx-describe -->\n";
constexpr const char* list_end = "<!-- end of classes -->";

// ---- Max help patchers ----

// The width of the notes beside the example's controls and messages, and
// the height of the row of tabs above a tab's patcher.
constexpr double note_w = 420, tab_row = 30;
// An example box wider than this wraps; the level stage's width.
constexpr double example_wrap = 330, level_stage_w = 400;

// Lines of a comment `width` pixels wide at the default font (about 6.5
// pixels a character).
int comment_lines(const std::string& text, double width) {
    return vxtool::wrapped_lines(text, int(width / 6.5));
}

double text_width(const std::string& text) {
    return std::max<double>(40, 7.0 * double(text.size()) + 16);
}

// An object box's height: 22 for a line, 15 more for each wrapped one.
double object_height(const std::string& text, double width) {
    return 22 + 15.0 * (vxtool::wrapped_lines(text, int((width - 16) / 7)) - 1);
}

struct Patcher {
    json boxes = json::array();
    json lines = json::array();
    int next = 1;
    std::string prefix = "obj-";

    std::string add(json box) {
        const std::string id = prefix + std::to_string(next++);
        box["id"] = id;
        boxes.push_back({{"box", box}});
        return id;
    }
    // A comment `w` wide; returns its height.
    double comment(const std::string& text, double x, double y, double w = 520) {
        const int n = comment_lines(text, w - 10);
        const double h = 15.0 * n + 6;
        add({{"maxclass", "comment"}, {"text", text}, {"numinlets", 1}, {"numoutlets", 0},
             {"patching_rect", {x, y, w, h}}, {"linecount", n}});
        return h;
    }
    // An object box; a text wider than `wrap` pixels wraps at that width.
    std::string object(const std::string& text, int inlets, int outlets, json outlettype, double x,
                       double y, double wrap = 0) {
        const double w = wrap > 0 ? std::min(wrap, text_width(text)) : text_width(text);
        return add({{"maxclass", "newobj"},
                    {"text", text},
                    {"numinlets", inlets},
                    {"numoutlets", outlets},
                    {"outlettype", outlettype},
                    {"patching_rect", {x, y, w, object_height(text, w)}}});
    }
    std::string message(const std::string& text, double x, double y) {
        return add({{"maxclass", "message"}, {"text", text}, {"numinlets", 2}, {"numoutlets", 1},
                    {"outlettype", {""}}, {"patching_rect", {x, y, text_width(text), 22}}});
    }
    // A number box; with a name, it starts at `initial` (its parameter's
    // initial value, sent when the patcher opens, so the first drag goes on
    // from there).
    std::string flonum(double x, double y, double lo, double hi, const std::string& name = "",
                       double initial = 0) {
        json b = {{"maxclass", "flonum"},
                  {"numinlets", 1},
                  {"numoutlets", 2},
                  {"outlettype", {"", "bang"}},
                  {"parameter_enable", name.empty() ? 0 : 1},
                  {"format", 6},
                  {"patching_rect", {x, y, 60, 22}}};
        if (lo < hi) {
            b["minimum"] = lo;
            b["maximum"] = hi;
        }
        if (!name.empty()) {
            b["varname"] = name;
            json value = {{"parameter_initial", {initial}},
                          {"parameter_initial_enable", 1},
                          {"parameter_longname", name},
                          {"parameter_shortname", name},
                          {"parameter_type", 0}};
            if (lo < hi) {
                value["parameter_mmin"] = lo;
                value["parameter_mmax"] = hi;
            }
            b["saved_attribute_attributes"] = {{"valueof", value}};
        }
        return add(b);
    }
    std::string ezdac(double x, double y) {
        return add({{"maxclass", "ezdac~"}, {"numinlets", 2}, {"numoutlets", 0},
                    {"patching_rect", {x, y, 45, 45}}});
    }
    std::string meter(double x, double y) {
        return add({{"maxclass", "meter~"}, {"numinlets", 1}, {"numoutlets", 1},
                    {"outlettype", {"float"}}, {"patching_rect", {x, y, 80, 13}}});
    }
    // A subpatcher shown as a tab of the help patcher.
    std::string tab(const std::string& title, json inner, double x) {
        return add({{"maxclass", "newobj"}, {"text", "p " + title}, {"numinlets", 0}, {"numoutlets", 0},
                    {"patching_rect", {x, 10, text_width("p " + title), 22}}, {"showontab", 1},
                    {"patcher", inner}});
    }
    void connect(const std::string& from, int outlet, const std::string& to, int inlet) {
        lines.push_back({{"patchline", {{"source", {from, outlet}}, {"destination", {to, inlet}}}}});
    }
    json patcher(double width, double height) const {
        return {{"fileversion", 1},
                {"appversion", {{"major", 8}, {"minor", 5}, {"revision", 0}, {"architecture", "x64"},
                                {"modernui", 1}}},
                {"classnamespace", "box"},
                {"rect", {100, 100, width, height}},
                {"openinpresentation", 0},
                {"default_fontsize", 12.0},
                {"gridsize", {15.0, 15.0}},
                {"boxes", boxes},
                {"lines", lines}};
    }
    json document(double width, double height) const { return {{"patcher", patcher(width, height)}}; }
    // The right and bottom edges of the boxes.
    std::pair<double, double> extent() const {
        double right = 0, bottom = 0;
        for (const auto& b : boxes) {
            const auto& r = b["box"]["patching_rect"];
            right = std::max(right, r[0].get<double>() + r[2].get<double>());
            bottom = std::max(bottom, r[1].get<double>() + r[3].get<double>());
        }
        return {right, bottom};
    }
    // A patcher whose window holds every box, at least `min_width` wide.
    json fitted(double min_width) const {
        const auto [right, bottom] = extent();
        return patcher(std::max(min_width, right + 15), bottom + 15);
    }
};

std::vector<std::string> siblings(const json& c, const json& classes) {
    std::vector<std::string> out;
    for (const auto& other : classes)
        if (str(other, "family") == str(c, "family") && str(other, "name") != str(c, "name"))
            out.push_back(str(other, "name"));
    return out;
}

const json* attribute_of(const json& c, const std::string& name) {
    for (const auto& a : c["attributes"])
        if (str(a, "name") == name) return &a;
    return nullptr;
}

// The messages that the controls do not cover: the help's own list, or one
// per attribute (a value other than its default) and seed.
std::vector<std::string> other_messages(const json& c) {
    const json h = c.value("help", json::object());
    std::vector<std::string> out;
    if (h.contains("messages")) {
        for (const auto& m : h["messages"])
            out.push_back(m.get<std::string>());
        return out;
    }
    for (const auto& a : c["attributes"]) {
        bool controlled = false;
        for (const auto& k : h.value("controls", json::array()))
            controlled = controlled || str(k, "attribute") == str(a, "name");
        if (controlled) continue;
        const double def = a.value("default", 0.0);
        double v = def == 0 ? 1 : def * 0.5;
        if (a.contains("max") && v > a["max"].get<double>()) v = a.value("min", 0.0);
        out.push_back(str(a, "name") + " " + number_text(json(v)));
    }
    for (const auto& m : c["messages"])
        if (str(m, "name") == "seed") out.push_back("seed 7");
    return out;
}

// The level stage under `last`, from `y`: a gain from a low start, then
// clip~ -0.5 0.5 (never beyond -6 dBFS), the speakers and a meter. Returns
// the height below it.
double level_stage(Patcher& p, const std::string& last, double y, double start_gain) {
    const std::string gain = p.flonum(150, y, 0, 1, "gain", start_gain);
    p.comment("gain (0 to 1)", 215, y, 100);
    const std::string mul = p.object("*~ 0.", 2, 1, {"signal"}, 15, y + 40);
    p.connect(last, 0, mul, 0);
    p.connect(gain, 0, mul, 1);
    const std::string clip = p.object("clip~ -0.5 0.5", 3, 1, {"signal"}, 15, y + 80);
    p.comment("never beyond -6 dBFS", 150, y + 80, 200);
    p.connect(mul, 0, clip, 0);
    const std::string dac = p.ezdac(15, y + 120);
    const std::string level = p.meter(110, y + 128);
    p.comment("level", 200, y + 124, 60);
    p.connect(clip, 0, dac, 0);
    p.connect(clip, 0, dac, 1);
    p.connect(clip, 0, level, 0);
    return y + 180;
}

// The number a word of the example text gives: the creation argument `k`
// (from 0), or the value after "@name".
std::optional<double> example_value(const std::string& example, int k,
                                    const std::string& name = "") {
    std::istringstream in(example);
    std::string w;
    in >> w; // the class
    for (int i = 0; in >> w;) {
        const bool attr = w[0] == '@';
        if (attr && w.substr(1) == name && in >> w) return std::strtod(w.c_str(), nullptr);
        if (attr) {
            in >> w;
            continue;
        }
        if (name.empty() && i++ == k) return std::strtod(w.c_str(), nullptr);
    }
    return std::nullopt;
}

// The value a control of the help starts at: what the example runs at, as
// its text or the class's defaults give it.
double control_start(const json& c, const json& k) {
    const std::string example = str(c, "example");
    const std::string attr = str(k, "attribute");
    std::optional<double> v;
    if (!attr.empty()) {
        v = example_value(example, -1, attr);
        if (const json* a = attribute_of(c, attr); !v && a && a->contains("default"))
            v = (*a)["default"].get<double>();
    } else if (const int arg = k.value("argument", -1); arg >= 0) {
        v = example_value(example, arg);
        const json args = c.value("arguments", json::array());
        if (!v && size_t(arg) < args.size() && args[size_t(arg)].contains("default"))
            v = args[size_t(arg)]["default"].get<double>();
    }
    return std::clamp(v.value_or(0.0), k["min"].get<double>(), k["max"].get<double>());
}

// A box of the "basic" tab that feeds the example, and the inlet it feeds.
struct Feed {
    std::string box;
    int inlet;
};

// The example's controls in the column at `col`: a number box each, through
// a message box for an attribute, with its note at `note_x`.
void add_controls(Patcher& p, const json& c, const json& h, double col, double note_x, double& y,
                  std::vector<Feed>& feeds) {
    for (const auto& k : h.value("controls", json::array())) {
        const std::string attr = str(k, "attribute");
        const json* a = attr.empty() ? nullptr : attribute_of(c, attr);
        std::string unit = str(k, "unit");
        if (unit.empty() && a) unit = str(*a, "unit");
        const std::string label = attr.empty() ? str(k, "label") : attr;
        const int inlet = k.value("inlet", 0);
        const std::string t = param_text(
            {label, "", range_text(k), "", unit,
             a ? str(*a, "description") : str(c["inlets"][size_t(inlet)], "description")});
        const std::string n = p.flonum(col, y, k["min"].get<double>(), k["max"].get<double>(),
                                       label, control_start(c, k));
        double rows = p.comment(t, note_x, y, note_w);
        if (a) {
            const std::string m = p.message(attr + " $1", col, y + 28);
            p.connect(n, 0, m, 0);
            feeds.push_back({m, 0});
            rows = std::max(rows, 50.0);
        } else {
            feeds.push_back({n, inlet});
            rows = std::max(rows, 22.0);
        }
        y += rows + 10;
    }
}

// The class's other messages as message boxes; the first of each word
// has a note (seed, or the attribute it sets).
void add_messages(Patcher& p, const json& c, double col, double note_x, double& y, std::vector<Feed>& feeds) {
    std::vector<std::string> described;
    for (const std::string& m : other_messages(c)) {
        const std::string word = m.substr(0, m.find(' '));
        std::string t;
        if (std::find(described.begin(), described.end(), word) == described.end()) {
            if (word == "seed") t = "restarts the generator from this seed";
            else if (const json* a = attribute_of(c, word))
                t = vxtool::default_note(number_text(a->value("default", json(0))),
                                         str(*a, "description"));
        }
        described.push_back(word);
        const std::string b = p.message(m, col, y);
        const double rows = t.empty() ? 22.0 : std::max(22.0, p.comment(t, note_x, y, note_w));
        feeds.push_back({b, 0});
        y += rows + 6;
    }
}

// The signal into the example's left inlet, where the help names one: the
// box `before` it, or a sine (`input`: sine:FREQ[:AMP]).
void add_source(Patcher& p, const json& c, const json& h, double col, double note_x, double& y,
                std::vector<Feed>& feeds) {
    if (str(h, "input").empty() && str(h, "before").empty()) return;
    std::string source;
    if (!str(h, "before").empty()) {
        source = p.object(str(h, "before"), 1, 1, {"signal"}, col, y);
    } else {
        double f = 220, a = 1;
        std::sscanf(str(h, "input").c_str(), "sine:%lf:%lf", &f, &a);
        source = p.object("cycle~ " + number_text(json(f)), 2, 1, {"signal"}, col, y);
        if (a != 1) {
            y += 32;
            const std::string amp = p.object("*~ " + number_text(json(a)), 2, 1, {"signal"}, col, y);
            p.connect(source, 0, amp, 0);
            source = amp;
        }
    }
    p.comment("into the left inlet: " + str(c["inlets"][0], "description"), note_x, y, note_w);
    feeds.push_back({source, 0});
    y += 36;
}

// The "basic" tab: the title, the example with its controls, the level
// stage (gain from a low start, then clip~ -0.5 0.5: never beyond -6 dBFS)
// and the family's other classes. Everything that feeds the example sits
// in one column right of it, so each cord runs down and to the left, past
// the boxes below it; the notes sit right of the column.
json basic_tab(const json& c, const json& classes) {
    Patcher p;
    p.prefix = "basic-";
    const std::string name = str(c, "name");
    const json h = c.value("help", json::object());
    // The column of what feeds the example right of its box, the notes right
    // of that; the texts above as wide as the whole.
    const std::string example = str(c, "example").empty() ? name : str(c, "example");
    const int inlets = std::max<int>(1, int(c["inlets"].size()));
    const double col = std::max(300.0, 15 + std::min(example_wrap, text_width(example)) + 60);
    const double note_x = col + 130;
    const double text_w = std::max(730.0, note_x + note_w - 15);
    double y = 10;
    y += p.comment(name + " \xe2\x80\x93 " + str(c, "summary"), 15, y, text_w) + 6;
    y += p.comment(str(c, "description"), 15, y, text_w) + 6;
    if (!str(h, "plays").empty())
        y += p.comment("Example: " + str(h, "plays") + ".", 15, y, text_w) + 6;
    y += p.comment("Click the speaker to start, then raise the gain (0 to 1). The reference tab "
                   "lists the arguments, inlets, outlet, messages and attributes.",
                   15, y, text_w) +
         14;

    std::vector<Feed> feeds;
    add_controls(p, c, h, col, note_x, y, feeds);
    add_messages(p, c, col, note_x, y, feeds);
    add_source(p, c, h, col, note_x, y, feeds);
    y += 20;
    const std::string obj = p.object(example, inlets, 1, {"signal"}, 15, y, example_wrap);
    for (const Feed& f : feeds)
        p.connect(f.box, 0, obj, f.inlet);

    y += object_height(example, std::min(example_wrap, text_width(example))) + 20;
    std::string last = obj;
    const std::string after = str(h, "after");
    if (after == "dcblock" || after == "osc") {
        // A DC blocker of every host version (a one-pole high-pass at 35 Hz).
        const std::string text = after == "osc" ? "cycle~" : "biquad~ 1. -1. 0. -0.995 0.";
        const std::string b = p.object(text, after == "osc" ? 2 : 6, 1, {"signal"}, 15, y);
        p.comment(after == "osc" ? "a sine at that frequency" : "removes the DC",
                  30 + text_width(text), y, 200);
        p.connect(last, 0, b, 0);
        last = b;
        y += 42;
    }
    // The family's other classes right of the level stage.
    std::string also;
    for (const std::string& s : siblings(c, classes))
        also += (also.empty() ? "" : ", ") + s;
    if (!also.empty())
        p.comment("See also: " + also, level_stage_w, y,
                  std::max(250.0, text_w + 15 - level_stage_w));
    level_stage(p, last, y, h.value("gain", 0.1));
    return p.fitted(760);
}

// The "reference" tab: arguments, inlets, outlet, messages and attributes,
// as the reference page has them.
json reference_tab(const json& c) {
    Patcher p;
    p.prefix = "ref-";
    double y = 10;
    auto line = [&](const std::string& t, double x) { y += p.comment(t, x, y, 740 - x) + 4; };
    line(str(c, "name") + " reference (the reference page has the same)", 15);
    line("Creation arguments:", 15);
    if (c["arguments"].empty()) line("none", 35);
    for (const auto& a : c["arguments"])
        line(param_text(param_of(a)), 35);
    line("Inlets:", 15);
    int k = 0;
    for (const auto& in : c["inlets"])
        line(std::to_string(k++) + ": " + str(in, "description"), 35);
    line("Outlet: " + str(c, "outlet"), 15);
    line("Messages:", 15);
    if (c["messages"].empty()) line("none", 35);
    for (const auto& m : c["messages"])
        line(vxtool::message_text(m), 35);
    line("Attributes (@NAME VALUE in the box, or a message NAME VALUE to the left inlet):", 15);
    if (c["attributes"].empty()) line("none", 35);
    for (const auto& a : c["attributes"])
        line(param_text(param_of(a)), 35);
    if (!str(c, "levels").empty()) line("Levels: " + str(c, "levels"), 15);
    return p.fitted(760);
}

json help_patcher(const json& c, const json& classes) {
    // The window holds either tab whole, below the row of tabs.
    Patcher p;
    const json basic = basic_tab(c, classes), ref = reference_tab(c);
    p.tab("basic", basic, 15);
    p.tab("reference", ref, 120);
    const auto size = [](const json& t, int k) { return t["rect"][k].get<double>(); };
    return p.document(std::max(size(basic, 2), size(ref, 2)),
                      std::max(size(basic, 3), size(ref, 3)) + tab_row);
}

// ---- reference pages ----

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string max_type(const std::string& t) {
    if (t == "long") return "int";
    if (t == "float32" || t == "float") return "float";
    if (t == "char") return "char";
    if (t == "list") return "list";
    return t;
}

std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// What the outlet gives: its name and what the class does.
std::string outlet_digest(const json& c) {
    std::string name = str(c, "outlet");
    if (name.rfind("(signal) ", 0) == 0) name = name.substr(9);
    return "Signal: " + name + ", " + str(c, "summary");
}

// A method: what it does, where it goes and what the inlet does with it.
std::string method_description(const json& c, const json& m) {
    const int k = m.value("inlet", 0);
    const size_t inlets = c["inlets"].size();
    std::string where = inlets > 1 ? (k == 0 ? "the left inlet" : "the right inlet") : "the inlet";
    std::string d = capitalised(str(m, "description")) + ", sent to " + where;
    if (size_t(k) < inlets) d += " (" + str(c["inlets"][size_t(k)], "description") + ")";
    return d + ".";
}

std::string refpage(const json& c, const json& classes) {
    std::ostringstream x;
    const std::string name = str(c, "name");
    x << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
    x << "<?xml-stylesheet href=\"./_c74_ref.xsl\" type=\"text/xsl\"?>\n";
    x << "<c74object name=\"" << xml_escape(name) << "\" module=\"msp\" category=\"vx\">\n";
    x << "  <digest>" << xml_escape(str(c, "summary")) << "</digest>\n";
    x << "  <description>" << xml_escape(str(c, "description")) << "</description>\n";
    x << "  <metadatalist>\n    <metadata name=\"author\">vx</metadata>\n"
      << "    <metadata name=\"tag\">" << xml_escape(str(c, "family")) << "</metadata>\n  </metadatalist>\n";
    x << "  <inletlist>\n";
    int k = 0;
    for (const auto& in : c["inlets"])
        x << "    <inlet id=\"" << k++ << "\" type=\"" << (in.value("signal", false) ? "signal" : "message")
          << "\">\n      <digest>" << xml_escape(str(in, "description")) << "</digest>\n    </inlet>\n";
    x << "  </inletlist>\n  <outletlist>\n    <outlet id=\"0\" type=\"signal\">\n      <digest>"
      << xml_escape(outlet_digest(c)) << "</digest>\n    </outlet>\n  </outletlist>\n";
    x << "  <objarglist>\n";
    for (const auto& a : c.value("arguments", json::array()))
        x << "    <objarg name=\"" << xml_escape(str(a, "name")) << "\" optional=\""
          << (a.value("optional", true) ? 1 : 0) << "\" type=\"" << max_type(str(a, "type"))
          << "\">\n      <digest>" << xml_escape(str(a, "description")) << "</digest>\n"
          << (a.contains("default") ? "      <description>default " + number_text(a["default"]) + "</description>\n" : "")
          << "    </objarg>\n";
    x << "  </objarglist>\n  <methodlist>\n";
    for (const auto& m : c["messages"]) {
        const std::string mname = str(m, "name");
        // float takes a float; int and the others (seed) an integer.
        const std::string argtype = mname == "float" ? "float" : "int";
        x << "    <method name=\"" << xml_escape(mname) << "\">\n      <arglist>\n        <arg name=\""
          << (mname == "seed" ? "seed" : "value") << "\" optional=\"0\" type=\"" << argtype
          << "\" />\n      </arglist>\n      <digest>" << xml_escape(capitalised(str(m, "description")))
          << "</digest>\n      <description>" << xml_escape(method_description(c, m))
          << "</description>\n    </method>\n";
    }
    x << "  </methodlist>\n  <attributelist>\n";
    for (const auto& a : c["attributes"]) {
        x << "    <attribute name=\"" << xml_escape(str(a, "name")) << "\" get=\"1\" set=\"1\" type=\""
          << max_type(str(a, "type")) << "\" size=\"1\">\n      <digest>" << xml_escape(str(a, "description"))
          << "</digest>\n      <description>";
        std::string d = "type " + str(a, "type");
        const std::string r = range_text(a);
        if (!r.empty()) d += ", range " + r;
        if (a.contains("default")) d += ", default " + number_text(a["default"]);
        if (!str(a, "unit").empty()) d += ", in " + str(a, "unit");
        x << xml_escape(d) << "</description>\n";
        if (a.contains("default"))
            x << "      <attributelist>\n        <attribute name=\"default\" get=\"1\" set=\"1\" type=\""
              << max_type(str(a, "type")) << "\" size=\"1\" value=\"" << number_text(a["default"])
              << "\" />\n      </attributelist>\n";
        x << "    </attribute>\n";
    }
    x << "  </attributelist>\n  <examplelist>\n    <example caption=\"" << xml_escape(str(c, "example"))
      << "\" />\n  </examplelist>\n  <seealsolist>\n";
    for (const auto& other : classes)
        if (str(other, "family") == str(c, "family") && str(other, "name") != name)
            x << "    <seealso name=\"" << xml_escape(str(other, "name")) << "\" />\n";
    x << "  </seealsolist>\n</c74object>\n";
    return x.str();
}

// ---- the overview and the examples ----

// A class's box in the overview: its example's creation arguments, without
// the attributes (a class that wants an argument complains without one).
std::string overview_box(const json& c) {
    std::string text = str(c, "example");
    if (text.rfind(str(c, "name"), 0) != 0) return str(c, "name");
    if (const size_t at = text.find(" @"); at != std::string::npos) text.erase(at);
    return text;
}

// Every class by family, one column each; an object's help opens from it.
json overview_patcher(const json& classes) {
    Patcher p;
    p.comment("vx \xe2\x80\x93 " + std::to_string(classes.size()) +
                  " signal objects. Alt-click (or right-click, Open Help) an object "
                  "for its help patcher; the examples folder combines them.",
              15, 10, 900);
    std::vector<std::string> families;
    for (const auto& c : classes)
        if (std::find(families.begin(), families.end(), str(c, "family")) == families.end())
            families.push_back(str(c, "family"));
    double x = 15, bottom = 0;
    for (const std::string& f : families) {
        double y = 50, w = 0;
        for (const auto& c : classes)
            if (str(c, "family") == f) w = std::max(w, text_width(overview_box(c)));
        p.comment(f, x, y, std::max(w, 80.0));
        y += 28;
        for (const auto& c : classes) {
            if (str(c, "family") != f) continue;
            p.object(overview_box(c), std::max<int>(1, int(c["inlets"].size())), 1, {"signal"}, x,
                     y);
            y += 32;
        }
        bottom = std::max(bottom, y);
        x += std::max(w, 80.0) + 25;
    }
    return {{"patcher", p.fitted(940)}};
}

// An example: a chain of boxes, each into the next one's left inlet, then
// the level stage.
json example_patcher(const std::string& title, const std::vector<std::string>& chain, double gain,
                     const json& classes) {
    Patcher p;
    double y = 10;
    y += p.comment(title, 15, y, 720) + 14;
    std::string last;
    for (const std::string& text : chain) {
        const std::string cls = text.substr(0, text.find(' '));
        int inlets = cls == "cycle~" ? 2 : 1;
        for (const auto& c : classes)
            if (str(c, "name") == cls) inlets = std::max<int>(1, int(c["inlets"].size()));
        const std::string b = p.object(text, inlets, 1, {"signal"}, 15, y);
        if (!last.empty()) p.connect(last, 0, b, 0);
        last = b;
        y += 42;
    }
    level_stage(p, last, y, gain);
    return {{"patcher", p.fitted(760)}};
}

// The package icon: three classes' waveforms, drawn with cairo.
void write_icon(const fs::path& path, const std::vector<std::vector<float>>& waves) {
    const int size = 256;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.1, 0.11, 0.14);
    cairo_paint(cr);
    const double colours[3][3] = {{0.95, 0.55, 0.2}, {0.3, 0.75, 0.95}, {0.6, 0.9, 0.4}};
    for (size_t k = 0; k < waves.size() && k < 3; ++k) {
        const auto& w = waves[k];
        if (w.empty()) continue;
        const double mid = size * (k + 0.5) / 3.0, amp = size / 7.5;
        cairo_set_source_rgb(cr, colours[k][0], colours[k][1], colours[k][2]);
        cairo_set_line_width(cr, 3);
        for (int x = 0; x < size; ++x) {
            const float v = std::clamp(w[size_t(x) * w.size() / size_t(size)], -1.0f, 1.0f);
            if (x == 0) cairo_move_to(cr, x, mid - amp * v);
            else cairo_line_to(cr, x, mid - amp * v);
        }
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    const cairo_status_t st = cairo_surface_write_to_png(surface, path.string().c_str());
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path.string());
}

// Samples as `vx render --out -` writes them, one a line.
std::vector<float> read_samples(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<float> out;
    double v;
    while (in >> v)
        out.push_back(float(v));
    return out;
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The minimum macOS version a bundle declares in its Info.plist.
std::string bundle_minimum_system(const fs::path& bundle) {
    std::ifstream in(bundle / "Contents" / "Info.plist");
    std::ostringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string plist = text.str();
    if (!std::regex_search(plist, m, std::regex("<key>LSMinimumSystemVersion</key>\\s*<string>([0-9.]+)</string>")))
        throw std::runtime_error("no LSMinimumSystemVersion in " + bundle.string());
    return m[1];
}

// The platforms a package's plug-ins serve, as package-info.json names them.
struct Platforms {
    json windows = json::array();
    json mac = json::array();
    std::string mac_minimum = "none";
};

// Copies the plug-ins named by --win64, --win32 and --macos into the
// package's externals folder; returns how many.
int copy_plugins(const json& classes, const fs::path& root, const std::map<std::string, std::string>& opts,
                 Platforms& platforms) {
    int plugins = 0;
    // The Windows hosts served: x64 by the .mxe64 files, ia32 (the 32-bit
    // hosts, versions 5 to 7) by the .mxe files.
    json& windows_platforms = platforms.windows;
    for (const char* key : {"--win64", "--win32"}) {
        auto it = opts.find(key);
        if (it == opts.end()) continue;
        const std::string ext = std::string(key) == "--win64" ? ".mxe64" : ".mxe";
        windows_platforms.push_back(ext == ".mxe64" ? "x64" : "ia32");
        for (const auto& c : classes) {
            const fs::path src = fs::path(it->second) / (str(c, "name") + ext);
            if (!fs::exists(src)) throw std::runtime_error("missing plug-in " + src.string());
            fs::copy_file(src, root / "externals" / src.filename(), fs::copy_options::overwrite_existing);
            ++plugins;
        }
    }
    // macOS: the universal bundles, whole, and the system they need.
    if (auto it = opts.find("--macos"); it != opts.end()) {
        for (const auto& c : classes) {
            const fs::path src = fs::path(it->second) / (str(c, "name") + ".mxo");
            if (!fs::is_regular_file(src / "Contents" / "MacOS" / str(c, "name")))
                throw std::runtime_error("missing plug-in " + src.string());
            fs::copy(src, root / "externals" / src.filename(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            platforms.mac_minimum = bundle_minimum_system(src);
            ++plugins;
        }
        platforms.mac = {"x64", "aarch64"};
    }
    return plugins;
}

// The package's package-info.json.
json package_info(const Platforms& platforms, const json& help_files, size_t class_count) {
    return {{"name", package_name},
            {"displayname", "vx"},
            {"version", package_version},
            {"author", "vx"},
            {"authors", {"vx"}},
            {"description", std::to_string(class_count) +
                                " signal objects: noise colours, low-frequency random sources, "
                                "random impulses, chaotic generators, stochastic breakpoint "
                                "oscillators and signal utilities."},
            {"tags", {"noise", "random", "chaos", "stochastic synthesis", "msp"}},
            {"website", ""},
            {"extends", ""},
            {"extensible", 0},
            {"homepatcher", "vx-overview.maxpat"},
            // Packages exist from host version 6.1 on; 32-bit hosts end
            // with version 7, 64-bit ones have no upper bound.
            {"max_version_min", "6.1"},
            {"max_version_max", "none"},
            {"os", {{"windows", {{"platform", platforms.windows}, {"min_version", "none"}}},
                    {"macintosh", {{"platform", platforms.mac}, {"min_version", platforms.mac_minimum}}}}},
            {"filelist", {{"help", help_files}}}};
}

// The package's README.md: how to install it and what each folder holds.
std::string package_readme(const json& classes) {
    std::ostringstream readme;
    readme << "# vx\n\n" << classes.size()
           << " signal objects for the host. Put this folder (`vx`) into the host's\n"
              "`Packages` folder (for example Documents/Max 8/Packages) and restart\n"
              "the host; the objects are then found by name, and each box's help opens its help\n"
              "patcher.\n\n"
              "- `externals/`: the plug-ins: `CLASS.mxe64` for 64-bit Windows hosts, `CLASS.mxe`\n"
              "  for 32-bit Windows hosts (host versions 5 to 7; versions before 6.1 have no\n"
              "  packages: copy the `.mxe` files into a folder on their search path), `CLASS.mxo`\n"
              "  for macOS (universal bundles: Apple silicon and Intel). A package downloaded on\n"
              "  macOS is quarantined; clear the mark before starting the host:\n"
              "  `xattr -dr com.apple.quarantine ~/Documents/Max\\ 8/Packages/vx`\n"
              "- `help/`: a help patcher per class.\n- `docs/refpages/`: a reference page per class.\n"
              "- `extras/vx-overview.maxpat`: every class by family (Extras menu); each opens its help.\n"
              "- `examples/`: patchers that combine the classes.\n\n"
              "## Classes\n\n";
    for (const auto& c : classes)
        readme << "- `" << str(c, "name") << "`: " << str(c, "summary") << "\n";
    return readme.str();
}

// Rewrites docs/classes.md beside CLASSES.json and the list in the README of
// the folder above it.
int write_docs(const json& classes, const fs::path& json_path) {
    const fs::path docs = fs::absolute(json_path).parent_path();
    const fs::path readme = docs.parent_path() / "README.md";
    std::ifstream in(readme, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + readme.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t b = text.find(list_begin), e = text.find(list_end);
    if (b == std::string::npos || e == std::string::npos || e < b)
        throw std::runtime_error(readme.string() + " has no class list between its markers");
    const size_t from = b + std::string(list_begin).size();
    text.replace(from, e - from, class_list(classes));
    write_file(docs / "classes.md", class_table(classes));
    write_file(readme, text);
    std::cerr << "vx-describe: wrote " << (docs / "classes.md").string() << " and the list in "
              << readme.string() << "\n";
    return 0;
}

// Text on standard output; a failed write is a failure.
int put(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) throw std::runtime_error("cannot write to standard output");
    return 0;
}

int package(const json& classes, const json& examples, const fs::path& out_dir,
            const std::map<std::string, std::string>& opts) {
    const fs::path root = out_dir / package_name;
    fs::remove_all(root);
    fs::create_directories(root / "externals");
    Platforms platforms;
    const int plugins = copy_plugins(classes, root, opts, platforms);
    json help_files = json::array();
    for (const auto& c : classes) {
        const std::string name = str(c, "name");
        write_file(root / "help" / (name + ".maxhelp"), help_patcher(c, classes).dump(1, '\t') + "\n");
        help_files.push_back(name + ".maxhelp");
        write_file(root / "docs" / "refpages" / (name + ".maxref.xml"), refpage(c, classes));
    }
    write_file(root / "extras" / "vx-overview.maxpat", overview_patcher(classes).dump(1, '\t') + "\n");
    for (const auto& e : examples)
        write_file(root / "examples" / (str(e, "name") + ".maxpat"),
                   example_patcher(str(e, "title"), e.value("chain", std::vector<std::string>{}),
                                   e.value("gain", 0.1), classes)
                           .dump(1, '\t') +
                       "\n");
    if (auto icon = opts.find("--icon"); icon != opts.end()) {
        std::vector<std::vector<float>> waves;
        std::istringstream files(icon->second);
        std::string f;
        while (std::getline(files, f, ','))
            waves.push_back(read_samples(f));
        write_icon(root / "icon.png", waves);
    }
    write_file(root / "package-info.json", package_info(platforms, help_files, classes.size()).dump(2) + "\n");
    write_file(root / "README.md", package_readme(classes));
    auto lic = opts.find("--license");
    if (lic != opts.end() && fs::exists(lic->second))
        fs::copy_file(lic->second, root / "LICENSE", fs::copy_options::overwrite_existing);
    else
        throw std::runtime_error("no license file " + (lic == opts.end() ? std::string() : lic->second));
    std::cerr << "vx-describe: wrote " << root.string() << " (" << classes.size() << " classes, " << plugins
              << " plug-ins)\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc >= 2 ? argv[1] : "";
        if (argc == 3 && command == "class-table") return put(class_table(read_classes(argv[2])));
        if (argc == 3 && command == "class-list") return put(class_list(read_classes(argv[2])));
        if (argc == 3 && command == "docs") return write_docs(read_classes(argv[2]), argv[2]);
        if (argc >= 4 && std::string(argv[1]) == "package") {
            std::map<std::string, std::string> opts;
            // The repository's license (beside docs/) unless another is named.
            opts["--license"] = (fs::path(argv[2]).parent_path().parent_path() / "LICENSE").string();
            for (int i = 4; i + 1 < argc; i += 2)
                opts[argv[i]] = argv[i + 1];
            return package(read_classes(argv[2]), read_examples(argv[2]), argv[3], opts);
        }
        std::cerr << "usage: vx-describe docs CLASSES.json          (rewrites docs/classes.md and the README's list)\n"
                     "       vx-describe class-table CLASSES.json   (docs/classes.md, on standard output)\n"
                     "       vx-describe class-list CLASSES.json    (the README's list, on standard output)\n"
                     "       vx-describe package CLASSES.json OUTDIR [--license FILE] [--win64 DIR] [--win32 DIR] [--macos DIR]\n"
                     "                   [--icon A,B,C]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vx-describe: " << e.what() << "\n";
        return 2;
    }
}
