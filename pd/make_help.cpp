// Writes one Pd help patch, vx.NAME~-help.pd, per class: what the class does,
// its creation arguments, inlets, outlet, messages and attributes, an
// example that sounds (to [dac~]) and one that shows (through [env~]).
// Texts come from docs/classes.json, whatever fields it has; the inlets,
// assist texts, methods and attributes with their ranges and defaults from
// the class itself, loaded in the stand-in host.
//   vx_pd_help --json docs/classes.json --plugins DIR --out DIR CLASS...
#include "host/host.h"

#if __has_include(<nlohmann/json.hpp>)
#include "tools/class_docs.h"
// Set when the nlohmann/json header is found. Both branches below define read_docs with the same
// signature, so main calls it without a condition of its own.
#define VX_HELP_JSON 1
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What docs/classes.json says of one class; empty where it says nothing.
struct Doc {
    std::string summary, description, example, outlet, levels;
    // inlets is matched by position with the class's inlets, so its order and any empty entries
    // matter; arguments and messages are ready-made lines printed as they stand.
    std::vector<std::string> arguments, inlets, messages;
    std::map<std::string, std::string> attributes; // name -> description
    std::map<std::string, std::string> units;      // name -> unit, where given
};

#ifdef VX_HELP_JSON
using vxtool::doc_text;

// Turns the class list into Doc records keyed by class name. A list that cannot be read is
// reported but not fatal: the map comes back empty, and write_help then falls back on what the
// class itself tells.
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
        d.summary = doc_text(c, "summary");
        d.description = doc_text(c, "description");
        d.example = doc_text(c, "example");
        d.outlet = doc_text(c, "outlet");
        d.levels = doc_text(c, "levels");
        if (auto a = c.find("arguments"); a != c.end() && a->is_array())
            for (const auto& x : *a) {
                if (!x.is_object()) continue;
                // The line grows by the fields present: name "rate", type "float", optional,
                // default "5", description "speed" give "rate (float), optional, default 5:
                // speed". A default is shown for optional arguments alone.
                std::string line = doc_text(x, "name");
                const std::string type = doc_text(x, "type");
                if (!type.empty()) line += " (" + type + ")";
                if (x.value("optional", false)) {
                    line += ", optional";
                    if (x.contains("default")) line += ", default " + doc_text(x, "default");
                }
                const std::string desc = doc_text(x, "description");
                if (!desc.empty()) line += ": " + desc;
                d.arguments.push_back(line);
            }
        // An entry that is not an object still adds an empty string. Skipping it, as the arguments
        // loop does, would shift the later descriptions onto the wrong inlets.
        if (auto a = c.find("inlets"); a != c.end() && a->is_array())
            for (const auto& x : *a)
                d.inlets.push_back(x.is_object() ? doc_text(x, "description") : "");
        if (auto a = c.find("messages"); a != c.end() && a->is_array())
            for (const auto& x : *a) {
                if (!x.is_object()) continue;
                std::string line = doc_text(x, "name");
                const std::string args = doc_text(x, "args");
                if (!args.empty()) line += " " + args;
                if (x.contains("inlet")) line += " (inlet " + doc_text(x, "inlet") + ")";
                const std::string desc = doc_text(x, "description");
                if (!desc.empty()) line += ": " + desc;
                d.messages.push_back(line);
            }
        if (auto a = c.find("attributes"); a != c.end() && a->is_array())
            for (const auto& x : *a)
                if (x.is_object()) {
                    d.attributes[doc_text(x, "name")] = doc_text(x, "description");
                    d.units[doc_text(x, "name")] = doc_text(x, "unit");
                }
        // Two entries of the same name do not merge: the later one replaces the earlier.
        docs[doc_text(c, "name")] = d;
    }
    return docs;
}
#else
// Built without the JSON header, the path is ignored and each class is described from its own
// data.
std::map<std::string, Doc> read_docs(const std::string&) {
    return {};
}
#endif

// Text as a Pd comment holds it: commas, semicolons and dollars escaped,
// braces (which Pd's editor takes for its own) as parentheses.
std::string pd_text(const std::string& s) {
    // "a, b {c}" becomes "a\, b (c)". Line breaks turn into spaces because the comment has to stay
    // within one record of the patch.
    std::string out;
    for (char c : s) {
        // Unescaped, a comma or semicolon would end the text early when Pd parses the file, and a
        // dollar could be read as an argument.
        if (c == ',' || c == ';' || c == '$') {
            out += '\\';
            out += c;
        } else if (c == '{') {
            out += '(';
        } else if (c == '}') {
            out += ')';
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Collects the patch as lines in file order. Connections name objects by their number, which Pd
// assigns by order of appearance from 0, comments and messages included, so count must advance
// once for each such line and for nothing else.
struct Patch {
    std::vector<std::string> lines;
    int count = 0;
    int y = 20;
    // Returns the new object's number, the value connect expects for either end.
    int add(const std::string& line) {
        lines.push_back(line);
        return count++;
    }
    int obj(int x, int at, const std::string& t) {
        // The text goes in unescaped, so a caller that needs a literal semicolon or comma in a box
        // must escape it beforehand.
        return add("#X obj " + std::to_string(x) + " " + std::to_string(at) + " " + t + ";");
    }
    int msg(int x, int at, const std::string& t) {
        return add("#X msg " + std::to_string(x) + " " + std::to_string(at) + " " + t + ";");
    }
    int floatatom(int x, int at) {
        return add("#X floatatom " + std::to_string(x) + " " + std::to_string(at) +
                   " 8 0 0 0 - - - 0;");
    }
    // A comment at the left margin, wrapped at `width` characters; moves on.
    void text(const std::string& t, int width = 90, int x = 20) {
        if (t.empty()) return;
        // The ", f N" part sets the box width in characters. It is added after pd_text has run,
        // since its comma has to stay unescaped to be read as a separator.
        add("#X text " + std::to_string(x) + " " + std::to_string(y) + " " + pd_text(t) + ", f " +
            std::to_string(width) + ";");
        // Estimates the height at 20 pixels a line: 200 characters at width 90 give 1 + 2 = 3
        // lines, so y moves by 60.
        y += 20 * int(1 + t.size() / size_t(width));
    }
    void connect(int a, int o, int b, int i) {
        // Pushed straight to lines, not through add: Pd does not number connections, and counting
        // one would shift the number of each object after it. Both ends must have been added
        // before this line.
        lines.push_back("#X connect " + std::to_string(a) + " " + std::to_string(o) + " " +
                        std::to_string(b) + " " + std::to_string(i) + ";");
    }
};

// Builds the type and its limits, such as "float, 0 to 1"; a limit appears only if its use flag is
// set.
std::string range_text(const vxhost::Attribute& a) {
    std::string t = a.type;
    char buf[64];
    if (a.use_min && a.use_max) {
        std::snprintf(buf, sizeof buf, ", %g to %g", a.min, a.max);
        t += buf;
    } else if (a.use_min) {
        std::snprintf(buf, sizeof buf, ", at least %g", a.min);
        t += buf;
    } else if (a.use_max) {
        std::snprintf(buf, sizeof buf, ", at most %g", a.max);
        t += buf;
    }
    return t;
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Loads the class, makes one instance without arguments and reads assist texts and attribute
// values from it, then lays the patch out from top to bottom. Returns false, with a line on
// stderr, if the class cannot be loaded, created or written.
bool write_help(vxhost::Host& host, const std::string& name, const Doc& doc,
                const std::string& out_dir) {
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
    const int signal_inlets = box->signal_inlets();
    const int inlets = box->inlets();
    const bool numbers = info->has_method("float") || info->has_method("int");

    Patch p;
    p.obj(20, p.y, name);
    p.y += 30;
    p.text(doc.summary.empty() ? name + ": " + box->assist(ASSIST_OUTLET, 0) : doc.summary);
    p.text(doc.description);
    p.text(doc.levels);
    p.y += 10;

    // The example: to the speakers and to a level meter. An inlet that
    // takes only a signal gets a sine.
    std::string example = doc.example.empty() ? name : doc.example;
    // An example has to begin with the class name, because the cords below assume that box's
    // inlets and outlet; otherwise the bare name is used.
    if (example.rfind(name, 0) != 0) example = name;
    p.text("Example: click to start and stop the sound; the number shows the level (env~ in dB).");
    const int top = p.y;
    // A message starting with an escaped semicolon is sent to the named receiver, here pd, so
    // these two boxes need no cords and their numbers go unused.
    const int on = p.msg(20, top, "\\; pd dsp 1");
    const int off = p.msg(110, top, "\\; pd dsp 0");
    (void)on;
    (void)off;
    int y = top + 40;
    std::vector<int> sources;
    for (int k = 0; k < signal_inlets; ++k) {
        const std::string assist = box->assist(ASSIST_INLET, k);
        if (assist.rfind("(signal)", 0) == 0) {
            sources.push_back(p.obj(20 + 110 * k, y, "osc~ 220"));
        } else {
            // The -1 keeps sources indexed by inlet; no cord is drawn for it.
            sources.push_back(-1);
        }
    }
    // Numbers to every inlet that takes them.
    std::vector<int> atoms;
    if (numbers)
        for (int k = 0; k < inlets; ++k)
            atoms.push_back(p.floatatom(260 + 90 * k, y));
    y += 40;
    const int object = p.obj(20, y, example);
    for (int k = 0; k < signal_inlets; ++k)
        if (sources[size_t(k)] >= 0) p.connect(sources[size_t(k)], 0, object, k);
    for (size_t k = 0; k < atoms.size(); ++k)
        p.connect(atoms[k], 0, object, int(k));
    y += 40;
    // Clipping comes before the gain, so the speakers get at most 0.1 in magnitude. The meter taps
    // the object itself and shows its level before both.
    const int clip = p.obj(20, y, "clip~ -1 1");
    const int env = p.obj(200, y, "env~");
    p.connect(object, 0, clip, 0);
    p.connect(object, 0, env, 0);
    y += 30;
    const int gain = p.obj(20, y, "*~ 0.1");
    const int level = p.floatatom(200, y);
    p.connect(clip, 0, gain, 0);
    p.connect(env, 0, level, 0);
    y += 30;
    const int dac = p.obj(20, y, "dac~");
    p.connect(gain, 0, dac, 0);
    p.connect(gain, 0, dac, 1);
    // Messages and attribute settings, each wired to the example.
    int mx = 460, my = top;
    if (info->has_method("seed")) {
        p.connect(p.msg(mx, my, "seed 1"), 0, object, 0);
        my += 30;
    }
    for (const vxhost::Attribute& a : info->attributes) {
        const auto v = box->get_attr(a.name);
        p.connect(p.msg(mx, my, a.name + " " + number_text(v ? *v : 0)), 0, object, 0);
        my += 30;
    }
    // The signal column ends 180 below top and the messages take 30 each, so from the seventh
    // message on it is the message column that sets where the text resumes.
    p.y = std::max(y, my) + 50;

    p.text("Creation arguments:");
    if (!doc.arguments.empty()) {
        for (const std::string& a : doc.arguments)
            p.text("  " + a, 86, 40);
    } else {
        p.text(std::string("  ") + vxhost::arg_type_name(info->arg_type), 86, 40);
    }
    if (!info->attributes.empty())
        p.text("  then attribute settings: @NAME VALUE (for example " + info->attributes[0].name +
                   ")",
               86, 40);
    p.text("Inlets:");
    for (int k = 0; k < inlets; ++k) {
        std::string t = "  " + std::to_string(k) + ": " + box->assist(ASSIST_INLET, k);
        // The documentation may list fewer inlets than the class has; the size test comes first so
        // that the index stays in range.
        if (size_t(k) < doc.inlets.size() && !doc.inlets[size_t(k)].empty())
            t += " - " + doc.inlets[size_t(k)];
        p.text(t, 86, 40);
    }
    p.text("Outlet: " + (doc.outlet.empty() ? box->assist(ASSIST_OUTLET, 0) : doc.outlet));
    p.text("Messages:");
    if (!doc.messages.empty()) {
        for (const std::string& m : doc.messages)
            p.text("  " + m, 86, 40);
    } else {
        if (numbers) p.text("  a number: sets the parameter of the inlet it reaches", 86, 40);
        if (info->has_method("seed"))
            p.text("  seed N: restarts the random generator from N at the next vector", 86, 40);
        // Keeps the section from being empty when the class takes no numbers, seed or attributes.
        if (!numbers && !info->has_method("seed") && info->attributes.empty())
            p.text("  none", 86, 40);
    }
    if (!info->attributes.empty()) {
        p.text("Attributes (as @NAME VALUE in the box or a message NAME VALUE to the left inlet):");
        for (const vxhost::Attribute& a : info->attributes) {
            const auto v = box->get_attr(a.name);
            // The default is the value the untouched instance holds, as no message or argument has
            // reached it.
            std::string t =
                "  " + a.name + " (" + range_text(a) + ", default " + number_text(v ? *v : 0);
            if (auto u = doc.units.find(a.name); u != doc.units.end() && !u->second.empty())
                t += " " + u->second;
            t += ")";
            // Looked up by name, so a documented attribute that the class does not have is left
            // out.
            auto d = doc.attributes.find(a.name);
            if (d != doc.attributes.end() && !d->second.empty()) t += ": " + d->second;
            p.text(t, 86, 40);
        }
    }
    box.reset();

    const std::string path = out_dir + "/" + name + "-help.pd";
    std::ofstream f(path);
    // The canvas line comes first in the file but needs the final height, which is why the lines
    // were collected before writing.
    f << "#N canvas 40 40 760 " << (p.y + 40) << " 12;\n";
    for (const std::string& line : p.lines)
        f << line << "\n";
    // If opening fails, the stream's fail state makes the writes above do nothing, so this one
    // test covers that case too.
    if (!f) {
        std::fprintf(stderr, "vx_pd_help: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string json, plugins, out;
    std::vector<std::string> classes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options may stand anywhere among the class names; each takes the next argument as its
        // value, and a repeated option keeps the last one.
        if ((a == "--json" || a == "--plugins" || a == "--out") && i + 1 < argc) {
            (a == "--json" ? json : a == "--plugins" ? plugins : out) = argv[++i];
        } else {
            classes.push_back(a);
        }
    }
    // A missing --json is accepted, since the documentation is optional; this usage error exits
    // with 2, apart from the 1 for failed classes.
    if (out.empty() || plugins.empty() || classes.empty()) {
        std::fprintf(stderr, "usage: vx_pd_help --json FILE --plugins DIR --out DIR CLASS...\n");
        return 2;
    }
    const std::map<std::string, Doc> docs = read_docs(json);
    vxhost::Host host({plugins});
    int failed = 0;
    for (const std::string& c : classes) {
        auto d = docs.find(c);
        // A class without documentation gets an empty Doc, and a failure is counted while the
        // remaining classes are still written.
        if (!write_help(host, c, d == docs.end() ? Doc{} : d->second, out)) ++failed;
    }
    return failed ? 1 : 0;
}
