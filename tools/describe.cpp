// vx-describe: turns the one description of every class (docs/classes.json)
// into what users read: the README's class table and the Max package (help
// patchers, reference pages, package-info.json, README, license, and the
// Windows plug-ins). Usage:
//   vx-describe readme-table CLASSES.json
//   vx-describe package CLASSES.json OUTDIR [--win64 DIR] [--win32 DIR] [--license FILE]
#include "tools/class_docs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Names the package in package-info.json and also the folder under OUTDIR, which package() deletes
// and builds again.
constexpr const char* package_name = "vx";
constexpr const char* package_version = "1.0.0";

// Turns a failed read into an exception, so that main reports it in one place and callers can take
// the result as valid.
json read_classes(const std::string& path) {
    std::string error;
    auto classes = vxtool::read_class_docs(path, error);
    if (!classes) throw std::runtime_error(error);
    return *classes;
}

// A missing key and a value that is not a string both give an empty string, which is how callers
// test for optional fields. The contains test comes first because operator[] on a const json needs
// the key to exist.
std::string str(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Integers print in full. Other numbers go through a default stream with six significant digits,
// so 440.0 gives "440" and 0.1234567 gives "0.123457". Strings come back without quotes; anything
// else is dumped as JSON.
std::string number_text(const json& v) {
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) {
        std::ostringstream s;
        s << v.get<double>();
        return s.str();
    }
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// "0 to 6", "at least 1", or empty when unbounded.
std::string range_text(const json& a) {
    const bool lo = a.contains("min"), hi = a.contains("max");
    if (lo && hi) return number_text(a["min"]) + " to " + number_text(a["max"]);
    if (lo) return "at least " + number_text(a["min"]);
    if (hi) return "at most " + number_text(a["max"]);
    return {};
}

// In a Markdown table a bare "|" would end the cell and a newline would end the row, so the first
// is escaped and the second becomes a space.
std::string md_escape(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

// ---- README table ----

std::string arguments_cell(const json& c) {
    // "arguments" may be absent from a class. The inlets, messages and attributes lists are read
    // with operator[] on const json in the functions below, so those keys must be present, even if
    // their lists are empty.
    if (!c.contains("arguments") || c["arguments"].empty()) return "none";
    std::string s;
    for (const auto& a : c["arguments"]) {
        if (!s.empty()) s += "; ";
        s += str(a, "name") + " (" + str(a, "type");
        if (a.contains("default")) s += ", default " + number_text(a["default"]);
        s += "): " + str(a, "description");
    }
    return s;
}

std::string inlets_cell(const json& c) {
    std::string s;
    int k = 0;
    for (const auto& in : c["inlets"]) {
        if (!s.empty()) s += "; ";
        // A sole inlet gets no label. With more, the first is "left" and every later one "right",
        // so the wording suits two inlets at most.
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
        // The inlet number is worth showing just where there is a choice; a message without an
        // "inlet" field counts as going to inlet 0.
        if (c["inlets"].size() > 1) s += " (inlet " + std::to_string(m.value("inlet", 0)) + ")";
    }
    return s.empty() ? "none" : s;
}

// Each optional part brings its own separator, so absent ones leave no gap. An attribute "high" of
// type float64 with min 0, max 6, default 3 and unit Hz reads "`high` (float64, 0 to 6, default 3
// Hz): ...".
std::string attributes_cell(const json& c) {
    std::string s;
    for (const auto& a : c["attributes"]) {
        if (!s.empty()) s += "; ";
        s.append("`").append(str(a, "name")).append("` (").append(str(a, "type"));
        const std::string r = range_text(a);
        if (!r.empty()) s += ", " + r;
        if (a.contains("default")) s += ", default " + number_text(a["default"]);
        if (!str(a, "unit").empty()) s += " " + str(a, "unit");
        s += "): " + str(a, "description");
    }
    return s.empty() ? "none" : s;
}

// Prints to standard output, so the table can be redirected; errors go to standard error. The rows
// must keep the same six columns as the two header lines. Cells are escaped after they are put
// together, which covers every text joined into them.
int readme_table(const json& classes) {
    std::cout << "| class | what it does | creation arguments | inlets | messages | attributes |\n";
    std::cout << "|---|---|---|---|---|---|\n";
    for (const auto& c : classes)
        std::cout << "| `" << str(c, "name") << "` | " << md_escape(str(c, "summary")) << " | "
                  << md_escape(arguments_cell(c)) << " | " << md_escape(inlets_cell(c)) << " | "
                  << md_escape(messages_cell(c)) << " | " << md_escape(attributes_cell(c)) << " |\n";
    return 0;
}

// ---- Max help patchers ----

struct Patcher {
    // Explicit arrays, because a default json is null and a patcher without lines would otherwise
    // write null instead of [].
    json boxes = json::array();
    json lines = json::array();
    // Number of the next box id. It only grows, so ids stay unique within one patcher.
    int next = 1;

    // Every box goes through here: the box gets its id, is wrapped as {"box": ...} and appended.
    // The returned id is what connect needs, so keep it for any box that will have a patch cord.
    std::string add(json box) {
        const std::string id = "obj-" + std::to_string(next++);
        box["id"] = id;
        boxes.push_back({{"box", box}});
        return id;
    }
    // Lines a comment of width w takes at the patchers' 12-point font (about
    // 7 pixels a character), and its height.
    static int comment_lines(const std::string& text, double w) {
        // Ten pixels are set aside for the margins: width 720 leaves 710 / 7 = 101 characters. The
        // lower bound of 1 keeps a very narrow box from causing a division by zero below.
        const int per_line = std::max(1, int((w - 10) / 7));
        // Division rounded up: at 101 characters a line, 101 characters take one line and 102 take
        // two. Empty text still counts as one line. The length is in bytes and word wrapping is
        // ignored, so this is an estimate.
        return std::max(1, int((text.size() + size_t(per_line) - 1) / size_t(per_line)));
    }
    static double comment_height(const std::string& text, double w) {
        // One line is 20 pixels high, three lines are 48.
        return 6 + 14 * comment_lines(text, w);
    }
    // Height and line count come from the same estimate that help_patcher uses to place what
    // follows. A caller that changes the width here must pass the same width to comment_height, or
    // boxes may overlap.
    std::string comment(const std::string& text, double x, double y, double w = 520) {
        return add({{"maxclass", "comment"}, {"text", text}, {"numinlets", 1}, {"numoutlets", 0},
                    {"patching_rect", {x, y, w, comment_height(text, w)}},
                    {"linecount", comment_lines(text, w)}});
    }
    // `outlettype` is a JSON array with one entry per outlet, so its length has to agree with
    // `outlets`.
    std::string object(const std::string& text, int inlets, int outlets, json outlettype, double x,
                       double y, double w = 120) {
        return add({{"maxclass", "newobj"}, {"text", text}, {"numinlets", inlets},
                    {"numoutlets", outlets}, {"outlettype", outlettype},
                    {"patching_rect", {x, y, w, 22}}});
    }
    std::string message(const std::string& text, double x, double y) {
        return add({{"maxclass", "message"}, {"text", text}, {"numinlets", 2}, {"numoutlets", 1},
                    {"outlettype", {""}}, {"patching_rect", {x, y, 90, 22}}});
    }
    std::string flonum(double x, double y) {
        return add({{"maxclass", "flonum"}, {"numinlets", 1}, {"numoutlets", 2},
                    {"outlettype", {"", "bang"}}, {"parameter_enable", 0},
                    {"patching_rect", {x, y, 60, 22}}});
    }
    std::string attrui(const std::string& attr, double x, double y) {
        return add({{"maxclass", "attrui"}, {"attr", attr}, {"numinlets", 1}, {"numoutlets", 1},
                    {"outlettype", {""}}, {"parameter_enable", 0},
                    {"patching_rect", {x, y, 170, 22}}});
    }
    std::string ezdac(double x, double y) {
        return add({{"maxclass", "ezdac~"}, {"numinlets", 2}, {"numoutlets", 0},
                    {"patching_rect", {x, y, 45, 45}}});
    }
    std::string scope(double x, double y) {
        return add({{"maxclass", "scope~"}, {"numinlets", 2}, {"numoutlets", 0},
                    {"patching_rect", {x, y, 200, 120}}});
    }
    // `from` and `to` are ids returned by add; outlets and inlets count from 0. Nothing checks
    // that the ids or the numbers exist.
    void connect(const std::string& from, int outlet, const std::string& to, int inlet) {
        lines.push_back({{"patchline", {{"source", {from, outlet}}, {"destination", {to, inlet}}}}});
    }
    // Copies the boxes and lines as they stand, so call it once everything has been added. The
    // window is 760 pixels wide, which holds the rightmost comments of help_patcher: the attribute
    // texts end at 360 + 175 + 220 = 755.
    json document() const {
        return {{"patcher",
                 {{"fileversion", 1},
                  {"appversion", {{"major", 8}, {"minor", 5}, {"revision", 0}, {"architecture", "x64"},
                                  {"modernui", 1}}},
                  {"classnamespace", "box"},
                  {"rect", {100, 100, 760, 620}},
                  {"openinpresentation", 0},
                  {"default_fontsize", 12.0},
                  {"gridsize", {15.0, 15.0}},
                  {"boxes", boxes},
                  {"lines", lines}}}};
    }
};

// An inlet without a "signal" field counts as a message inlet.
int signal_inlet_count(const json& c) {
    int n = 0;
    for (const auto& in : c["inlets"])
        if (in.value("signal", false)) ++n;
    return n;
}

// A test signal above the example box where the class transforms one.
void add_test_signal(Patcher& p, const json& c, const std::string& obj, double ox, double oy) {
    // `obj` must already be in the patcher, since its id is the target of the cords. The caller
    // leaves 90 pixels free above the box for what is placed here.
    const std::string name = str(c, "name");
    // A class qualifies when its family is "utility" and its first inlet takes a signal.
    // vx.weaklynonlinear~ is let in by name, whatever its family.
    const bool transforms = !c["inlets"].empty() && c["inlets"][0].value("signal", false) &&
                            signal_inlet_count(c) >= 1 &&
                            std::string(str(c, "family")) == "utility";
    if (!transforms && name != "vx.weaklynonlinear~") return;
    const std::string osc = p.object("cycle~ 220", 2, 1, {"signal"}, ox, oy - 90, 80);
    if (name == "vx.weaklynonlinear~") {
        // The oscillator swings between -1 and 1, so this brings it down to about 0.004 either way
        // before it reaches the box.
        const std::string gain = p.object("*~ 0.004", 2, 1, {"signal"}, ox, oy - 50, 70);
        p.comment("a small force: the oscillator wants about 0.004", ox + 90, oy - 50, 240);
        p.connect(osc, 0, gain, 0);
        p.connect(gain, 0, obj, 0);
    } else {
        p.connect(osc, 0, obj, 0);
    }
}

// The help patcher: title and description across the top; below them the
// example box and its listening chain on the left, and on the right, one
// row each, the messages, a number box per inlet that takes numbers, and an
// attrui per attribute. Every box has a place of its own.
json help_patcher(const json& c) {
    Patcher p;
    const std::string name = str(c, "name");
    const std::string title = name + ": " + str(c, "summary");
    p.comment(title, 15, 10, 720);
    // Positions follow from the estimated text heights. A one-line title gives dy = 10 + 20 + 5 =
    // 35; a one-line description then gives top = 35 + 20 + 15 = 70 and puts the example box at
    // 160.
    const double dy = 10 + Patcher::comment_height(title, 720) + 5;
    p.comment(str(c, "description"), 15, dy, 720);
    const double top = dy + Patcher::comment_height(str(c, "description"), 720) + 15;
    // At least one inlet even when the list is empty, because attributes and messages are wired to
    // inlet 0.
    const int inlets = std::max<int>(1, int(c["inlets"].size()));
    const std::string example = str(c, "example").empty() ? name : str(c, "example");
    const double ox = 15, oy = top + 90; // the example box
    // 330 wide from x = 15 ends at 345, clear of the right column at 360.
    const std::string obj = p.object(example, inlets, 1, {"signal"}, ox, oy, 330);

    add_test_signal(p, c, obj, ox, oy);

    // The right column, from the top down.
    const double rx = 360;
    // The next free height in the right column. Each row adds its own height to it, and the final
    // value also places the levels text at the bottom.
    double ry = top;

    // Named messages (seed) to the left inlet.
    for (const auto& m : c["messages"]) {
        const std::string mname = str(m, "name");
        // Plain numbers get number boxes further down instead of message boxes.
        if (mname == "float" || mname == "int") continue;
        const std::string box = p.message(mname + " 1", rx, ry);
        p.comment(str(m, "description"), rx + 95, ry, 290);
        p.connect(box, 0, obj, m.value("inlet", 0));
        // A row takes the height of its description plus a gap, but at least 30, so that the
        // 22-pixel message box fits. A two-line description takes 34 + 10 = 44.
        ry += std::max(30.0, Patcher::comment_height(str(m, "description"), 290) + 10);
    }

    // Numbers to the inlets that take them: the inlet's text, the box below it.
    int k = 0;
    for (const auto& in : c["inlets"]) {
        bool number = false;
        for (const auto& t : in.value("takes", json::array()))
            if (t == "float" || t == "int") number = true;
        // An inlet that takes both float and int still gets one number box.
        if (number) {
            const std::string text = "inlet " + std::to_string(k) + ": " + str(in, "description");
            p.comment(text, rx, ry, 380);
            ry += Patcher::comment_height(text, 380) + 4;
            const std::string n = p.flonum(rx, ry);
            p.connect(n, 0, obj, k);
            ry += 22 + 12;
        }
        // Counts skipped inlets too, so that k stays the real inlet index for the label and the
        // cord.
        ++k;
    }

    // Each attribute through an attrui.
    for (const auto& a : c["attributes"]) {
        const std::string ui = p.attrui(str(a, "name"), rx, ry);
        std::string text = str(a, "description");
        const std::string r = range_text(a);
        if (!r.empty()) text += " (" + r + ")";
        p.comment(text, rx + 175, ry, 220);
        // Attributes are always set through the left inlet, whichever inlets the class has.
        p.connect(ui, 0, obj, 0);
        // At width 220 a line holds 30 characters, so a text of 61 to 90 characters takes three
        // lines and moves the next row down by 48 + 6 = 54.
        ry += std::max(28.0, Patcher::comment_height(text, 220) + 6);
    }

    // To the output, quietly, and to a scope.
    const std::string gain = p.object("*~ 0.2", 2, 1, {"signal"}, ox, oy + 50, 60);
    const std::string dac = p.ezdac(ox, oy + 100);
    const std::string scope = p.scope(ox + 90, oy + 50);
    p.comment("click the speaker to hear it", ox, oy + 180, 200);
    p.connect(obj, 0, gain, 0);
    // The one signal goes to both inputs of the speaker box, for left and right. The scope is fed
    // from the example box itself, so it shows the level before the 0.2 gain.
    p.connect(gain, 0, dac, 0);
    p.connect(gain, 0, dac, 1);
    p.connect(obj, 0, scope, 0);
    // Placed below whichever column is longer. The speaker hint has 28 characters at 27 a line,
    // hence two lines and 34 pixels: it ends at oy + 214, just above oy + 215.
    if (c.contains("levels"))
        p.comment("levels: " + str(c, "levels"), 15, std::max(oy + 215, ry + 10), 720);
    return p.document();
}

// ---- reference pages ----

std::string xml_escape(const std::string& s) {
    // Works character by character into a new string, so the "&" of an inserted entity is not
    // escaped again. Apostrophes may stay because the pages put attribute values in double quotes.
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

// Maps the type names of the class descriptions to those written in the reference pages. A name
// without a rule, such as "symbol", passes through unchanged.
std::string max_type(const std::string& t) {
    if (t == "long") return "int";
    if (t == "float32" || t == "float") return "float";
    if (t == "char") return "char";
    if (t == "list") return "list";
    return t;
}

// Writes the page as text from top to bottom, so each list must be closed before the next one
// opens. `classes` is needed just for the see-also list at the end.
std::string refpage(const json& c, const json& classes) {
    std::ostringstream x;
    const std::string name = str(c, "name");
    x << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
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
    // Every page has exactly one signal outlet, in agreement with the single outlet that
    // help_patcher gives the example box.
    x << "  </inletlist>\n  <outletlist>\n    <outlet id=\"0\" type=\"signal\">\n      <digest>"
      << xml_escape(str(c, "outlet")) << "</digest>\n    </outlet>\n  </outletlist>\n";
    x << "  <objarglist>\n";
    // Read with a fallback because "arguments" may be absent; the list is then written empty. An
    // argument counts as optional unless its description says otherwise.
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
          << "\" />\n      </arglist>\n      <digest>" << xml_escape(str(m, "description"))
          << "</digest>\n      <description>inlet " << m.value("inlet", 0) << "</description>\n    </method>\n";
    }
    x << "  </methodlist>\n  <attributelist>\n";
    for (const auto& a : c["attributes"]) {
        x << "    <attribute name=\"" << xml_escape(str(a, "name")) << "\" get=\"1\" set=\"1\" type=\""
          << max_type(str(a, "type")) << "\" size=\"1\">\n      <digest>" << xml_escape(str(a, "description"))
          << "</digest>\n      <description>";
        // Put together as plain text and escaped once when written, for example "type float64,
        // range 0 to 6, default 3, in Hz".
        std::string d = "type " + str(a, "type");
        const std::string r = range_text(a);
        if (!r.empty()) d += ", range " + r;
        if (a.contains("default")) d += ", default " + number_text(a["default"]);
        if (!str(a, "unit").empty()) d += ", in " + str(a, "unit");
        x << xml_escape(d) << "</description>\n";
        // The default is given twice: in the sentence above for readers, and here as a nested
        // attribute with the value in a field of its own.
        if (a.contains("default"))
            x << "      <attributelist>\n        <attribute name=\"default\" get=\"1\" set=\"1\" type=\""
              << max_type(str(a, "type")) << "\" size=\"1\" value=\"" << number_text(a["default"])
              << "\" />\n      </attributelist>\n";
        x << "    </attribute>\n";
    }
    x << "  </attributelist>\n  <examplelist>\n    <example caption=\"" << xml_escape(str(c, "example"))
      << "\" />\n  </examplelist>\n  <seealsolist>\n";
    // Lists the other classes of the same family, in the order of the class file. Classes without
    // a family share the empty one and so list each other.
    for (const auto& other : classes)
        if (str(other, "family") == str(c, "family") && str(other, "name") != name)
            x << "    <seealso name=\"" << xml_escape(str(other, "name")) << "\" />\n";
    x << "  </seealsolist>\n</c74object>\n";
    return x.str();
}

// Makes the missing folders first, since opening a stream does not create them. Binary mode keeps
// "\n" as it is on Windows too. If the file could not be opened, the write fails as well, so the
// one test after it covers both.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

int package(const json& classes, const fs::path& out_dir, const std::map<std::string, std::string>& opts) {
    const fs::path root = out_dir / package_name;
    // Starting from nothing keeps files of removed classes out of the package. It also means that
    // the plug-in folders and the license file must not lie inside this folder, as they would be
    // gone before they are copied.
    fs::remove_all(root);
    // copy_file does not create folders, so this one has to exist before the loop below. It is
    // made even when no plug-ins are given.
    fs::create_directories(root / "externals");
    int plugins = 0;
    // The Windows hosts served: x64 by the .mxe64 files, ia32 (the 32-bit
    // hosts, versions 5 to 7) by the .mxe files.
    json windows_platforms = json::array();
    // Each option is independent: one that is absent adds neither files nor a platform entry. With
    // both, the platforms are listed as x64, then ia32.
    for (const char* key : {"--win64", "--win32"}) {
        auto it = opts.find(key);
        if (it == opts.end()) continue;
        const std::string ext = std::string(key) == "--win64" ? ".mxe64" : ".mxe";
        windows_platforms.push_back(ext == ".mxe64" ? "x64" : "ia32");
        for (const auto& c : classes) {
            const fs::path src = fs::path(it->second) / (str(c, "name") + ext);
            // Every class needs its plug-in once the option is given. A missing one ends the run
            // here, with the old package already deleted and the new one incomplete.
            if (!fs::exists(src)) throw std::runtime_error("missing plug-in " + src.string());
            fs::copy_file(src, root / "externals" / src.filename(), fs::copy_options::overwrite_existing);
            ++plugins;
        }
    }
    // Collects the help file names as they are written, for the file list in package-info.json.
    json help_files = json::array();
    for (const auto& c : classes) {
        const std::string name = str(c, "name");
        write_file(root / "help" / (name + ".maxhelp"), help_patcher(c).dump(1, '\t') + "\n");
        help_files.push_back(name + ".maxhelp");
        write_file(root / "docs" / "refpages" / (name + ".maxref.xml"), refpage(c, classes));
    }
    // "Nineteen" is fixed text here and in the README below, not counted from `classes`; change
    // both when a class is added or removed.
    json info = {{"name", package_name},
                 {"displayname", "vx"},
                 {"version", package_version},
                 {"author", "vx"},
                 {"authors", {"vx"}},
                 {"description", "Nineteen signal objects: noise colours, low-frequency random sources, "
                                 "random impulses, chaotic generators, stochastic breakpoint oscillators "
                                 "and two signal utilities."},
                 {"tags", {"noise", "random", "chaos", "stochastic synthesis", "msp"}},
                 {"website", ""},
                 {"extends", ""},
                 {"extensible", 0},
                 // Packages exist from host version 6.1 on; 32-bit hosts end
                 // with version 7, 64-bit ones have no upper bound.
                 {"max_version_min", "6.1"},
                 {"max_version_max", "none"},
                 {"os", {{"windows", {{"platform", windows_platforms}, {"min_version", "none"}}},
                         {"macintosh", {{"platform", json::array()}, {"min_version", "none"}}}}},
                 {"filelist", {{"help", help_files}}}};
    write_file(root / "package-info.json", info.dump(2) + "\n");
    std::ostringstream readme;
    readme << "# vx\n\nNineteen signal objects for the host. Put this folder (`vx`) into the host's\n"
              "`Packages` folder (for example Documents/Max 8/Packages) and restart\n"
              "the host; the objects are then found by name, and each box's help opens its help\n"
              "patcher.\n\n"
              "- `externals/`: the plug-ins: `CLASS.mxe64` for 64-bit Windows hosts, `CLASS.mxe`\n"
              "  for 32-bit Windows hosts (host versions 5 to 7; versions before 6.1 have no\n"
              "  packages: copy the `.mxe` files into a folder on their search path). macOS bundles\n"
              "  (`CLASS.mxo`) would go here beside them; they are not built yet.\n"
              "- `help/`: a help patcher per class.\n- `docs/refpages/`: a reference page per class.\n\n"
              "## Classes\n\n";
    for (const auto& c : classes)
        readme << "- `" << str(c, "name") << "`: " << str(c, "summary") << "\n";
    write_file(root / "README.md", readme.str());
    // Without the option, or when the named file does not exist, the package gets the one-line
    // notice instead, so a LICENSE file is written in either case.
    auto lic = opts.find("--license");
    if (lic != opts.end() && fs::exists(lic->second))
        fs::copy_file(lic->second, root / "LICENSE", fs::copy_options::overwrite_existing);
    else
        write_file(root / "LICENSE", "Copyright (c) the vx authors. All rights reserved.\n");
    // Status goes to standard error, as all messages of this tool do. The plug-in count covers
    // both platforms, so a class copied for each counts twice.
    std::cerr << "vx-describe: wrote " << root.string() << " (" << classes.size() << " classes, " << plugins
              << " plug-ins)\n";
    return 0;
}

} // namespace

// Returns 0 on success and 2 for wrong usage as well as for any std::exception thrown by the work
// below, whose text is printed.
int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::string(argv[1]) == "readme-table") return readme_table(read_classes(argv[2]));
        if (argc >= 4 && std::string(argv[1]) == "package") {
            std::map<std::string, std::string> opts;
            // Options are taken as name and value pairs from the fifth word on. A last word
            // without a value is left out, a repeated name keeps its last value, and names that
            // package() does not look up have no effect.
            for (int i = 4; i + 1 < argc; i += 2)
                opts[argv[i]] = argv[i + 1];
            return package(read_classes(argv[2]), argv[3], opts);
        }
        std::cerr << "usage: vx-describe readme-table CLASSES.json\n"
                     "       vx-describe package CLASSES.json OUTDIR [--win64 DIR] [--win32 DIR] [--license FILE]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vx-describe: " << e.what() << "\n";
        return 2;
    }
}
