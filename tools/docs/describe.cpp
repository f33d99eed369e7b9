// vx-describe: turns the one description of every class (docs/classes.json)
// into what users read: the class table (docs/classes.md), the README's
// list of classes and the Max package (help patchers and reference pages,
// from max_package.h; package-info.json, README, license, and the Windows
// and macOS plug-ins). Usage:
//   vx-describe docs CLASSES.json          rewrites docs/classes.md, web/texts.json, README list
//   vx-describe class-table CLASSES.json   docs/classes.md on standard output
//   vx-describe class-list CLASSES.json    the README's class list on standard output
//   vx-describe web-texts CLASSES.json     web/texts.json (the browser's texts) on standard output
//   vx-describe package CLASSES.json OUTDIR [--license FILE] [--win64 DIR] [--win32 DIR] [--macos
//   DIR]
//               [--icon A.txt,B.txt,C.txt]   (renders, one sample a line, for icon.png)
// The license defaults to LICENSE in the folder above the one of CLASSES.json.
#include "tools/docs/class_docs.h"
#include "tools/docs/max_package.h"
#include "tools/docs/texts.h"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

using vxtool::doc_text;
using vxtool::example_patcher;
using vxtool::help_patcher;
using vxtool::overview_patcher;
using vxtool::param_of;
using vxtool::param_text;
using vxtool::refpage;

std::string md_escape(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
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
        s += (c["inlets"].size() > 1 ? (k == 0 ? "left: " : "right: ") : "") +
             doc_text(in, "description");
        ++k;
    }
    return s.empty() ? "none" : s;
}

std::string messages_cell(const json& c) {
    std::string s;
    for (const auto& m : c["messages"]) {
        if (!s.empty()) s += ", ";
        s.append("`").append(doc_text(m, "name")).append("`");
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
        return vxtool::natural_less(doc_text(a, "name"), doc_text(b, "name"));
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
           "`docs/classes.json` describes them (`./vx info CLASS` shows the same for one "
           "class).\n\n"
           "| class | what it does | creation arguments | inlets | messages | attributes |\n"
           "|---|---|---|---|---|---|\n";
    const auto sorted = in_natural_order(classes);
    for (const auto& c : sorted)
        out << "| `" << doc_text(c, "name") << "` | " << md_escape(doc_text(c, "summary")) << " | "
            << md_escape(arguments_cell(c)) << " | " << md_escape(inlets_cell(c)) << " | "
            << md_escape(messages_cell(c)) << " | " << md_escape(attributes_cell(c)) << " |\n";
    out << "\n## What each example plays\n\n"
           "The example of each class, as its help patch and `./vx info` play it:\n\n";
    for (const auto& c : sorted) {
        const json help = c.value("help", json::object());
        out << "- `" << doc_text(c, "name") << "` (`" << doc_text(c, "example") << "`)";
        if (!doc_text(help, "plays").empty()) out << ": " << doc_text(help, "plays") << ".";
        out << "\n";
    }
    return out.str();
}

// The README's short list: one line per class.
std::string class_list(const json& classes) {
    std::string out;
    for (const auto& c : in_natural_order(classes))
        out += "- `" + doc_text(c, "name") + "`: " + doc_text(c, "summary") + "\n";
    return out;
}

constexpr const char* list_begin = "<!-- classes: made from docs/classes.json by vx-describe -->\n";
constexpr const char* list_end = "<!-- end of classes -->";

// web/texts.json: the texts the browser's page shows of each class's
// creation arguments and attributes (the unit of an attribute goes beside
// its name there).
std::string web_texts(const json& classes) {
    json out = {{"note", std::string("made from docs/classes.json by vx-describe; do not edit: "
                                     "change that file and run ") +
                             regenerate_line},
                {"classes", json::object()}};
    for (const auto& c : classes) {
        json entry = {{"arguments", json::array()}, {"attributes", json::object()}};
        for (const auto& a : c.value("arguments", json::array()))
            entry["arguments"].push_back(param_text(param_of(a)));
        for (const auto& a : c.value("attributes", json::array())) {
            vxtool::Param p = param_of(a);
            p.unit.clear();
            entry["attributes"][p.name] = vxtool::param_facts(p);
        }
        out["classes"][doc_text(c, "name")] = entry;
    }
    return out.dump(2) + "\n";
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
            if (x == 0)
                cairo_move_to(cr, x, mid - amp * v);
            else
                cairo_line_to(cr, x, mid - amp * v);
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
    if (!std::regex_search(
            plist, m,
            std::regex("<key>LSMinimumSystemVersion</key>\\s*<string>([0-9.]+)</string>")))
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
int copy_plugins(const json& classes, const fs::path& root,
                 const std::map<std::string, std::string>& opts, Platforms& platforms) {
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
            const fs::path src = fs::path(it->second) / (doc_text(c, "name") + ext);
            if (!fs::exists(src)) throw std::runtime_error("missing plug-in " + src.string());
            fs::copy_file(src, root / "externals" / src.filename(),
                          fs::copy_options::overwrite_existing);
            ++plugins;
        }
    }
    // macOS: the universal bundles, whole, and the system they need.
    if (auto it = opts.find("--macos"); it != opts.end()) {
        for (const auto& c : classes) {
            const fs::path src = fs::path(it->second) / (doc_text(c, "name") + ".mxo");
            if (!fs::is_regular_file(src / "Contents" / "MacOS" / doc_text(c, "name")))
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
    return {
        {"name", package_name},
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
        {"os",
         {{"windows", {{"platform", platforms.windows}, {"min_version", "none"}}},
          {"macintosh", {{"platform", platforms.mac}, {"min_version", platforms.mac_minimum}}}}},
        {"filelist", {{"help", help_files}}}};
}

// The package's README.md: how to install it and what each folder holds.
std::string package_readme(const json& classes) {
    std::ostringstream readme;
    readme
        << "# vx\n\n"
        << classes.size()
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
           "- `extras/vx-overview.maxpat`: every class by family (Extras menu); each opens its "
           "help.\n"
           "- `examples/`: patchers that combine the classes.\n\n"
           "## Classes\n\n";
    for (const auto& c : classes)
        readme << "- `" << doc_text(c, "name") << "`: " << doc_text(c, "summary") << "\n";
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
    write_file(docs.parent_path() / "web" / "texts.json", web_texts(classes));
    write_file(readme, text);
    std::cerr << "vx-describe: wrote " << (docs / "classes.md").string() << ", "
              << (docs.parent_path() / "web" / "texts.json").string() << " and the list in "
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
        const std::string name = doc_text(c, "name");
        write_file(root / "help" / (name + ".maxhelp"),
                   help_patcher(c, classes).dump(1, '\t') + "\n");
        help_files.push_back(name + ".maxhelp");
        write_file(root / "docs" / "refpages" / (name + ".maxref.xml"), refpage(c, classes));
    }
    write_file(root / "extras" / "vx-overview.maxpat",
               overview_patcher(classes).dump(1, '\t') + "\n");
    for (const auto& e : examples)
        write_file(root / "examples" / (doc_text(e, "name") + ".maxpat"),
                   example_patcher(doc_text(e, "title"),
                                   e.value("chain", std::vector<std::string>{}),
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
    write_file(root / "package-info.json",
               package_info(platforms, help_files, classes.size()).dump(2) + "\n");
    write_file(root / "README.md", package_readme(classes));
    auto lic = opts.find("--license");
    if (lic != opts.end() && fs::exists(lic->second))
        fs::copy_file(lic->second, root / "LICENSE", fs::copy_options::overwrite_existing);
    else
        throw std::runtime_error("no license file " +
                                 (lic == opts.end() ? std::string() : lic->second));
    std::cerr << "vx-describe: wrote " << root.string() << " (" << classes.size() << " classes, "
              << plugins << " plug-ins)\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc >= 2 ? argv[1] : "";
        if (argc == 3 && command == "class-table") return put(class_table(read_classes(argv[2])));
        if (argc == 3 && command == "class-list") return put(class_list(read_classes(argv[2])));
        if (argc == 3 && command == "web-texts") return put(web_texts(read_classes(argv[2])));
        if (argc == 3 && command == "docs") return write_docs(read_classes(argv[2]), argv[2]);
        if (argc >= 4 && std::string(argv[1]) == "package") {
            std::map<std::string, std::string> opts;
            // The repository's license (beside docs/) unless another is named.
            opts["--license"] =
                (fs::path(argv[2]).parent_path().parent_path() / "LICENSE").string();
            for (int i = 4; i + 1 < argc; i += 2)
                opts[argv[i]] = argv[i + 1];
            return package(read_classes(argv[2]), read_examples(argv[2]), argv[3], opts);
        }
        std::cerr << "usage: vx-describe docs CLASSES.json          (rewrites docs/classes.md and "
                     "the README's list)\n"
                     "       vx-describe class-table CLASSES.json   (docs/classes.md, on standard "
                     "output)\n"
                     "       vx-describe class-list CLASSES.json    (the README's list, on "
                     "standard output)\n"
                     "       vx-describe web-texts CLASSES.json     (web/texts.json, on standard "
                     "output)\n"
                     "       vx-describe package CLASSES.json OUTDIR [--license FILE] [--win64 "
                     "DIR] [--win32 DIR] [--macos DIR]\n"
                     "                   [--icon A,B,C]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vx-describe: " << e.what() << "\n";
        return 2;
    }
}
