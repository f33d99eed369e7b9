// The Max package's patchers: a help patcher per class (a "basic" tab with
// the example, its controls and the level stage; a "reference" tab), the
// overview of every class and the example patchers, all made from
// docs/classes.json.
#include "tools/docs/max_package.h"

#include "tools/docs/class_docs.h"
#include "tools/docs/texts.h"
#include "tools/text_wrap.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;
using vxtool::doc_text;
using vxtool::number_text;
using vxtool::param_of;
using vxtool::param_text;
using vxtool::range_text;

namespace {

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
        add({{"maxclass", "comment"},
             {"text", text},
             {"numinlets", 1},
             {"numoutlets", 0},
             {"patching_rect", {x, y, w, h}},
             {"linecount", n}});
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
        return add({{"maxclass", "message"},
                    {"text", text},
                    {"numinlets", 2},
                    {"numoutlets", 1},
                    {"outlettype", {""}},
                    {"patching_rect", {x, y, text_width(text), 22}}});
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
        return add({{"maxclass", "ezdac~"},
                    {"numinlets", 2},
                    {"numoutlets", 0},
                    {"patching_rect", {x, y, 45, 45}}});
    }
    std::string meter(double x, double y) {
        return add({{"maxclass", "meter~"},
                    {"numinlets", 1},
                    {"numoutlets", 1},
                    {"outlettype", {"float"}},
                    {"patching_rect", {x, y, 80, 13}}});
    }
    // A subpatcher shown as a tab of the help patcher.
    std::string tab(const std::string& title, json inner, double x) {
        return add({{"maxclass", "newobj"},
                    {"text", "p " + title},
                    {"numinlets", 0},
                    {"numoutlets", 0},
                    {"patching_rect", {x, 10, text_width("p " + title), 22}},
                    {"showontab", 1},
                    {"patcher", inner}});
    }
    void connect(const std::string& from, int outlet, const std::string& to, int inlet) {
        lines.push_back(
            {{"patchline", {{"source", {from, outlet}}, {"destination", {to, inlet}}}}});
    }
    json patcher(double width, double height) const {
        return {{"fileversion", 1},
                {"appversion",
                 {{"major", 8},
                  {"minor", 5},
                  {"revision", 0},
                  {"architecture", "x64"},
                  {"modernui", 1}}},
                {"classnamespace", "box"},
                {"rect", {100, 100, width, height}},
                {"openinpresentation", 0},
                {"default_fontsize", 12.0},
                {"gridsize", {15.0, 15.0}},
                {"boxes", boxes},
                {"lines", lines}};
    }
    json document(double width, double height) const {
        return {{"patcher", patcher(width, height)}};
    }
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
        if (doc_text(other, "family") == doc_text(c, "family") &&
            doc_text(other, "name") != doc_text(c, "name"))
            out.push_back(doc_text(other, "name"));
    return out;
}

const json* attribute_of(const json& c, const std::string& name) {
    for (const auto& a : c["attributes"])
        if (doc_text(a, "name") == name) return &a;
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
            controlled = controlled || doc_text(k, "attribute") == doc_text(a, "name");
        if (controlled) continue;
        const double def = a.value("default", 0.0);
        double v = def == 0 ? 1 : def * 0.5;
        if (a.contains("max") && v > a["max"].get<double>()) v = a.value("min", 0.0);
        out.push_back(doc_text(a, "name") + " " + number_text(json(v)));
    }
    for (const auto& m : c["messages"])
        if (doc_text(m, "name") == "seed") out.push_back("seed 7");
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
    const std::string example = doc_text(c, "example");
    const std::string attr = doc_text(k, "attribute");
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
        const std::string attr = doc_text(k, "attribute");
        const json* a = attr.empty() ? nullptr : attribute_of(c, attr);
        std::string unit = doc_text(k, "unit");
        if (unit.empty() && a) unit = doc_text(*a, "unit");
        const std::string label = attr.empty() ? doc_text(k, "label") : attr;
        const int inlet = k.value("inlet", 0);
        const std::string t = param_text({label, "", range_text(k), "", unit,
                                          a ? doc_text(*a, "description")
                                            : doc_text(c["inlets"][size_t(inlet)], "description")});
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
void add_messages(Patcher& p, const json& c, double col, double note_x, double& y,
                  std::vector<Feed>& feeds) {
    std::vector<std::string> described;
    for (const std::string& m : other_messages(c)) {
        const std::string word = m.substr(0, m.find(' '));
        std::string t;
        if (std::find(described.begin(), described.end(), word) == described.end()) {
            if (word == "seed")
                t = "restarts the generator from this seed";
            else if (const json* a = attribute_of(c, word))
                t = vxtool::default_note(number_text(a->value("default", json(0))),
                                         doc_text(*a, "description"));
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
    if (doc_text(h, "input").empty() && doc_text(h, "before").empty()) return;
    std::string source;
    if (!doc_text(h, "before").empty()) {
        source = p.object(doc_text(h, "before"), 1, 1, {"signal"}, col, y);
    } else {
        double f = 220, a = 1;
        std::sscanf(doc_text(h, "input").c_str(), "sine:%lf:%lf", &f, &a);
        source = p.object("cycle~ " + number_text(json(f)), 2, 1, {"signal"}, col, y);
        if (a != 1) {
            y += 32;
            const std::string amp =
                p.object("*~ " + number_text(json(a)), 2, 1, {"signal"}, col, y);
            p.connect(source, 0, amp, 0);
            source = amp;
        }
    }
    p.comment("into the left inlet: " + doc_text(c["inlets"][0], "description"), note_x, y, note_w);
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
    const std::string name = doc_text(c, "name");
    const json h = c.value("help", json::object());
    // The column of what feeds the example right of its box, the notes right
    // of that; the texts above as wide as the whole.
    const std::string example = doc_text(c, "example").empty() ? name : doc_text(c, "example");
    const int inlets = std::max<int>(1, int(c["inlets"].size()));
    const double col = std::max(300.0, 15 + std::min(example_wrap, text_width(example)) + 60);
    const double note_x = col + 130;
    const double text_w = std::max(730.0, note_x + note_w - 15);
    double y = 10;
    y += p.comment(name + " \xe2\x80\x93 " + doc_text(c, "summary"), 15, y, text_w) + 6;
    y += p.comment(doc_text(c, "description"), 15, y, text_w) + 6;
    if (!doc_text(h, "plays").empty())
        y += p.comment("Example: " + doc_text(h, "plays") + ".", 15, y, text_w) + 6;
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
    const std::string after = doc_text(h, "after");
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
    line(doc_text(c, "name") + " reference (the reference page has the same)", 15);
    line("Creation arguments:", 15);
    if (c["arguments"].empty()) line("none", 35);
    for (const auto& a : c["arguments"])
        line(param_text(param_of(a)), 35);
    line("Inlets:", 15);
    int k = 0;
    for (const auto& in : c["inlets"])
        line(std::to_string(k++) + ": " + doc_text(in, "description"), 35);
    line("Outlet: " + doc_text(c, "outlet"), 15);
    line("Messages:", 15);
    if (c["messages"].empty()) line("none", 35);
    for (const auto& m : c["messages"])
        line(vxtool::message_text(m), 35);
    line("Attributes (@NAME VALUE in the box, or a message NAME VALUE to the left inlet):", 15);
    if (c["attributes"].empty()) line("none", 35);
    for (const auto& a : c["attributes"])
        line(param_text(param_of(a)), 35);
    if (!doc_text(c, "levels").empty()) line("Levels: " + doc_text(c, "levels"), 15);
    return p.fitted(760);
}

// A class's box in the overview: its example's creation arguments, without
// the attributes (a class that wants an argument complains without one).
std::string overview_box(const json& c) {
    std::string text = doc_text(c, "example");
    if (text.rfind(doc_text(c, "name"), 0) != 0) return doc_text(c, "name");
    if (const size_t at = text.find(" @"); at != std::string::npos) text.erase(at);
    return text;
}

} // namespace

namespace vxtool {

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

// Every class by family, one column each; an object's help opens from it.
json overview_patcher(const json& classes) {
    Patcher p;
    p.comment("vx \xe2\x80\x93 " + std::to_string(classes.size()) +
                  " signal objects. Alt-click (or right-click, Open Help) an object "
                  "for its help patcher; the examples folder combines them.",
              15, 10, 900);
    std::vector<std::string> families;
    for (const auto& c : classes)
        if (std::find(families.begin(), families.end(), doc_text(c, "family")) == families.end())
            families.push_back(doc_text(c, "family"));
    double x = 15, bottom = 0;
    for (const std::string& f : families) {
        double y = 50, w = 0;
        for (const auto& c : classes)
            if (doc_text(c, "family") == f) w = std::max(w, text_width(overview_box(c)));
        p.comment(f, x, y, std::max(w, 80.0));
        y += 28;
        for (const auto& c : classes) {
            if (doc_text(c, "family") != f) continue;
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
            if (doc_text(c, "name") == cls) inlets = std::max<int>(1, int(c["inlets"].size()));
        const std::string b = p.object(text, inlets, 1, {"signal"}, 15, y);
        if (!last.empty()) p.connect(last, 0, b, 0);
        last = b;
        y += 42;
    }
    level_stage(p, last, y, gain);
    return {{"patcher", p.fitted(760)}};
}

} // namespace vxtool
