// The one description of every class (docs/classes.json) against the built
// plug-ins, the class table and README list made from it, the README's links,
// and the Max package made from it:
// every file parses, every help patcher box and patch line is sound, and the
// stand-in host creates every vx box of every help patcher without an error.
#include "host/host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads and parses the file again on each call, and throws if it is malformed or has no "classes"
// key. The result is returned by value: at() refers into a temporary document that dies at the end
// of the statement, so returning a reference would dangle.
json classes() {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/classes.json");
    return json::parse(in).at("classes");
}

// Binary mode keeps line endings as they are, so comparisons with tool output are byte for byte. A
// file that cannot be opened gives an empty string rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns what the command writes to standard output; callers that want its error output too add
// 2>&1 to the command. The status is the raw one from pclose, not the exit code, so callers only
// compare it with 0.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    // Reads to end of file before pclose, which waits for the child: a child with much output
    // would otherwise block on a full pipe. fread may return a short block, so just n bytes are
    // appended.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int s = pclose(p);
    if (status) *status = s;
    return out;
}

// Methods every class has that users never send.
const std::set<std::string> host_only = {"dsp", "dsp64", "assist"};

TEST(Descriptions, EveryBuiltClassIsDescribedAndNothingElse) {
    vxhost::Host host;
    std::set<std::string> built, described;
    for (const auto& n : host.available_classes())
        built.insert(n);
    for (const auto& c : classes())
        described.insert(c.at("name").get<std::string>());
    // Equality of the two sets fails in both directions: for a built class without a description
    // and for a described class that was not built.
    EXPECT_EQ(built, described);
}

TEST(Descriptions, InletsMessagesAndAttributesMatchThePlugins) {
    vxhost::Host host;
    host.on_console([](const vxhost::ConsoleLine&) {});
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        std::string error;
        // The box is made from the bare class name, with no arguments, so the attribute values
        // read further down are the class's defaults.
        auto box = host.create(name, &error);
        ASSERT_TRUE(box) << name << ": " << error;
        const vxhost::ClassInfo& info = box->info();
        EXPECT_EQ(int(c.at("inlets").size()), box->inlets()) << name;
        int signal = 0;
        for (const auto& in : c.at("inlets"))
            if (in.value("signal", false)) ++signal;
        EXPECT_EQ(signal, box->signal_inlets()) << name;

        std::set<std::string> methods, messages;
        // Host-only methods are dropped here, so the description must list the remaining ones
        // exactly: a new message in a plug-in fails this test until it is described.
        for (const auto& m : info.methods)
            if (!host_only.count(m)) methods.insert(m);
        for (const auto& m : c.at("messages"))
            messages.insert(m.at("name").get<std::string>());
        EXPECT_EQ(methods, messages) << name;

        // The map points into info.attributes instead of copying, so it must not be used after the
        // box that owns this info is gone.
        std::map<std::string, const vxhost::Attribute*> attrs;
        for (const auto& a : info.attributes)
            attrs[a.name] = &a;
        // Together with the lookup of each described name below, equal counts mean that the
        // plug-in has no attribute the description leaves out.
        EXPECT_EQ(attrs.size(), c.at("attributes").size()) << name;
        for (const auto& d : c.at("attributes")) {
            const std::string an = d.at("name");
            auto it = attrs.find(an);
            ASSERT_NE(it, attrs.end()) << name << " has no attribute " << an;
            const vxhost::Attribute& a = *it->second;
            EXPECT_EQ(a.type, d.at("type").get<std::string>()) << name << " " << an;
            // A bound must be present on both sides or absent on both. The values are then
            // compared exactly, and only when the plug-in uses the bound, since its min or max
            // means nothing otherwise.
            EXPECT_EQ(a.use_min, d.contains("min")) << name << " " << an;
            EXPECT_EQ(a.use_max, d.contains("max")) << name << " " << an;
            if (a.use_min) {
                EXPECT_EQ(a.min, d.at("min").get<double>()) << name << " " << an;
            }
            if (a.use_max) {
                EXPECT_EQ(a.max, d.at("max").get<double>()) << name << " " << an;
            }
            EXPECT_EQ(a.style, d.value("style", std::string())) << name << " " << an;
            const auto value = box->get_attr(an);
            ASSERT_TRUE(value) << name << " " << an;
            // Defaults as the fields hold them: float32 attributes as floats.
            const double expected = d.at("default").get<double>();
            // A described default of 0.1 comes back from a float32 field as about
            // 0.100000001490116, which is not equal to the double 0.1. Rounding the expected value
            // through float first makes the exact comparison valid.
            EXPECT_EQ(*value, a.type == "float32" ? double(float(expected)) : expected)
                << name << " " << an;
        }
    }
}

// The shell command that runs vx-describe COMMAND on the description FILE.
std::string describe_command(const std::string& command, const fs::path& file) {
    // Single quotes let the paths contain spaces, but neither path may contain a single quote
    // itself. The command word is not quoted. Callers may append a redirection to the result.
    std::string s = "'";
    s += VX_DESCRIBE_BIN;
    s += "' ";
    s += command;
    s += " '";
    s += file.string();
    s += "'";
    return s;
}

// The class table (docs/classes.md), the browser's texts (web/texts.json)
// and the README's short list are what vx-describe makes of
// docs/classes.json today.
TEST(Descriptions, ClassTableAndReadmeListAreTheGeneratedOnes) {
    const std::string src = VX_SOURCE_DIR;
    // Runs one generator on the repository's description and returns its output. A failed run is
    // reported under the command's name, and the comparison with the file then goes ahead anyway.
    const auto made = [&](const std::string& command) {
        int status = 0;
        const std::string out = run(describe_command(command, src + "/docs/classes.json"), &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    };
    const std::string regenerate =
        "regenerate them: build/tools/vx-describe docs docs/classes.json";
    EXPECT_EQ(slurp(src + "/docs/classes.md"), made("class-table")) << regenerate;
    EXPECT_EQ(slurp(src + "/web/texts.json"), made("web-texts")) << regenerate;

    const std::string readme = slurp(src + "/README.md");
    const std::string begin = "<!-- classes: made from docs/classes.json by vx-describe -->\n";
    const std::string end = "<!-- end of classes -->";
    const size_t b = readme.find(begin), e = readme.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    // The begin marker includes its newline, so the cut starts at the first list line and stops
    // right before the end marker. With the 61-character marker at 100 and the end at 400, it
    // takes 239 characters from 161.
    EXPECT_EQ(readme.substr(b + begin.size(), e - b - begin.size()), made("class-list"))
        << regenerate;
}

// `vx-describe docs` rewrites them in place: run on a copy whose table and
// list are stale, it leaves them as the generators print them, with the
// browser's texts beside them, and the rest of the README as it was.
TEST(Descriptions, DocsCommandRewritesTableAndList) {
    // The process id keeps test runs at the same time out of each other's folder. Removing the
    // folder first clears what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("vx-docs-test-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    fs::copy_file(std::string(VX_SOURCE_DIR) + "/docs/classes.json", dir / "docs" / "classes.json");
    const std::string head =
        "# title\n\ntext before\n\n<!-- classes: made from docs/classes.json by vx-describe -->\n";
    const std::string tail = "<!-- end of classes -->\n\ntext after\n";
    // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the command below reads it.
    std::ofstream(dir / "README.md") << head << "- stale\n" << tail;
    std::ofstream(dir / "docs" / "classes.md") << "stale\n";
    int status = 0;
    run(describe_command("docs", dir / "docs" / "classes.json") + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    // The expected list comes from the same copied description, through the separate class-list
    // command, so the README check needs no list written out here.
    const std::string list =
        run(describe_command("class-list", dir / "docs" / "classes.json"), &status);
    // Comparing the whole file, not just the list, also proves that both markers and the text
    // around them survive the rewrite unchanged.
    EXPECT_EQ(slurp(dir / "README.md"), head + list + tail);
    EXPECT_NE(list.find("- `vx.dust~`: "), std::string::npos);
    EXPECT_LT(list.find("`vx.dust~`"), list.find("`vx.dust2~`"));
    EXPECT_NE(slurp(dir / "docs" / "classes.md").find("| `vx.gendy1~` |"), std::string::npos);
    // The setup makes no web folder, so the docs command has to create it as well as the file in
    // it.
    EXPECT_EQ(slurp(dir / "web" / "texts.json"),
              run(describe_command("web-texts", dir / "docs" / "classes.json"), &status));
    // A README without the markers is refused, and left alone.
    std::ofstream(dir / "README.md") << "no markers\n";
    run(describe_command("docs", dir / "docs" / "classes.json") + " 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(slurp(dir / "README.md"), "no markers\n");
    fs::remove_all(dir);
}

// The README is a first page: the two commands that work on a fresh machine
// first, one screenful of pages, and every relative link of it and of the
// guides in docs/ names a file that exists.
TEST(Readme, StartsWithTheTwoCommandsAndLinksResolve) {
    const fs::path src = VX_SOURCE_DIR;
    const std::string readme = slurp(src / "README.md");
    const size_t fence = readme.find("```sh\n");
    ASSERT_NE(fence, std::string::npos);
    // The first section heading of the whole page must also be the first one after the fence. If
    // one came earlier, the two searches would give different positions.
    EXPECT_EQ(readme.find("\n## "), readme.find("\n## ", fence))
        << "a section before the two commands";
    // The opening fence with its "sh" and newline is 6 characters long, so the search for the
    // closing fence starts behind it and the cut holds just the command lines.
    const size_t close = readme.find("```", fence + 6);
    const std::string first = readme.substr(fence + 6, close - fence - 6);
    // rfind with position 0 can match at the very start only, so this is a "starts with" test. The
    // next check has a newline on both sides of its command, which makes it a whole line after the
    // first.
    EXPECT_EQ(first.rfind("./vx render ", 0), 0u) << first;
    EXPECT_NE(first.find("\n./vx test\n"), std::string::npos) << first;
    EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 250);

    std::vector<fs::path> pages = {src / "README.md", src / "bench" / "README.md"};
    for (const auto& f : fs::directory_iterator(src / "docs"))
        if (f.path().extension() == ".md") pages.push_back(f.path());
    // Group 1 is the link target without its anchor: "](guide.md#part)" gives "guide.md". It needs
    // at least one character before the "#", so links within the same page, such as "](#part)", do
    // not match at all.
    const std::regex link(R"(\]\(([^)#\s]+)(#[^)\s]*)?\))");
    std::set<std::string> linked;
    for (const auto& page : pages) {
        // The text needs a variable of its own because the regex iterators keep pointing into it
        // for the whole loop.
        const std::string text = slurp(page);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), link);
             m != std::sregex_iterator(); ++m) {
            const std::string target = (*m)[1];
            if (target.find("://") != std::string::npos) continue;
            // Links are relative to the page that holds them, not to the source folder. The
            // canonical form gives two spellings of one file the same string, which the
            // reachability check below relies on, and it accepts a path that does not exist.
            const fs::path resolved = fs::weakly_canonical(page.parent_path() / target);
            EXPECT_TRUE(fs::exists(resolved)) << page << " links to " << target;
            // Links from the README alone count as reaching a guide; a guide linked just from
            // another guide still fails below.
            if (page == src / "README.md") linked.insert(resolved.string());
        }
    }
    // Every guide is reachable from the README.
    for (const auto& f : fs::directory_iterator(src / "docs")) {
        if (f.path().extension() == ".md") {
            EXPECT_TRUE(linked.count(fs::weakly_canonical(f.path()).string()))
                << f.path() << " is not linked";
        }
    }
    EXPECT_TRUE(linked.count(fs::weakly_canonical(src / "bench" / "README.md").string()));
}

// Builds the package once for the whole suite and shares it through the static root. The tests
// only read it, so they can run in any order; one that changed a file would affect the others.
class Package : public ::testing::Test {
  protected:
    static fs::path root;
    static void SetUpTestSuite() {
        const fs::path out =
            fs::temp_directory_path() / ("vx-package-test-" + std::to_string(getpid()));
        fs::remove_all(out);
        fs::create_directories(out);
        int status = 0;
        // Three short renders for the icon.
        std::string icon;
        for (const char* box : {"vx.gendy1~", "vx.lfnoise2~ 800", "vx.crackle~ 1.9"}) {
            // The length of the list so far serves as a unique number: it is 0 for the first file
            // and grows with each path added, so no two renders share a name.
            const std::string f = (out / ("icon" + std::to_string(icon.size()) + ".txt")).string();
            run(std::string("'") + VX_TOOL_BIN + "' render '" + box +
                "' --samples 512 --quiet --out - >'" + f + "' 2>/dev/null");
            icon += (icon.empty() ? "" : ",") + f;
        }
        run(std::string("'") + VX_DESCRIBE_BIN + "' package '" + VX_SOURCE_DIR +
                "/docs/classes.json' '" + out.string() + "' --license '" + VX_SOURCE_DIR +
                "/LICENSE' --icon '" + icon + "' 2>&1",
            &status);
        // A failed build ends the setup here and leaves root empty, so root names a package only
        // after the command has succeeded.
        ASSERT_EQ(status, 0);
        root = out / "vx";
    }
    // Root is the "vx" folder inside the temporary one, so its parent is removed to take the icon
    // renders away too.
    static void TearDownTestSuite() { fs::remove_all(root.parent_path()); }
};
fs::path Package::root;

TEST_F(Package, HasTheLayoutTheHostExpects) {
    // The folder must exist even though the setup hands the command no plug-ins.
    EXPECT_TRUE(fs::is_directory(root / "externals"));
    EXPECT_TRUE(fs::is_regular_file(root / "package-info.json"));
    EXPECT_TRUE(fs::is_regular_file(root / "README.md"));
    EXPECT_TRUE(fs::is_regular_file(root / "LICENSE"));
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        EXPECT_TRUE(fs::is_regular_file(root / "help" / (name + ".maxhelp"))) << name;
        EXPECT_TRUE(fs::is_regular_file(root / "docs" / "refpages" / (name + ".maxref.xml")))
            << name;
    }
    const json info = json::parse(slurp(root / "package-info.json"));
    EXPECT_EQ(info.at("name"), "vx");
}

TEST_F(Package, ReferencePagesParseAndDescribeEveryAttribute) {
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        tinyxml2::XMLDocument doc;
        // A page that does not load stops the test, because the steps below follow pointers into
        // the parsed document.
        ASSERT_EQ(doc.LoadFile((root / "docs" / "refpages" / (name + ".maxref.xml")).c_str()),
                  tinyxml2::XML_SUCCESS)
            << name;
        const auto* obj = doc.FirstChildElement("c74object");
        ASSERT_TRUE(obj) << name;
        EXPECT_STREQ(obj->Attribute("name"), name.c_str());
        ASSERT_TRUE(obj->FirstChildElement("digest"));
        std::set<std::string> attrs;
        // A page may leave out the attribute list. The set then stays empty, which matches just a
        // class described with no attributes.
        if (const auto* list = obj->FirstChildElement("attributelist"))
            for (const auto* a = list->FirstChildElement("attribute"); a;
                 a = a->NextSiblingElement("attribute"))
                attrs.insert(a->Attribute("name"));
        std::set<std::string> described;
        for (const auto& a : c.at("attributes"))
            described.insert(a.at("name").get<std::string>());
        EXPECT_EQ(attrs, described) << name;
        int inlets = 0;
        for (const auto* in = obj->FirstChildElement("inletlist")->FirstChildElement("inlet"); in;
             in = in->NextSiblingElement("inlet"))
            ++inlets;
        EXPECT_EQ(inlets, int(c.at("inlets").size())) << name;
    }
}

// Inlets and outlets of the host's standard objects that the help patchers
// may use: only objects of every host version the package declares (from
// 6.1), so no dcblock~ (biquad~ 1. -1. 0. -0.995 0. blocks DC in all).
const std::map<std::string, std::pair<int, int>> standard = {
    {"cycle~", {2, 1}},  {"*~", {2, 1}},       {"ezdac~", {2, 0}}, {"clip~", {3, 1}},
    {"biquad~", {6, 1}}, {"loadmess", {1, 1}}, {"meter~", {1, 1}}, {"comment", {1, 0}},
    {"message", {2, 1}}, {"flonum", {1, 2}},
};

// Boxes of a patcher and of the subpatchers inside it (the help's tabs).
void walk_patchers(const json& patcher, const std::function<void(const json&)>& each) {
    // Visits a patcher before the ones nested in it, to any depth. Each call gets a single
    // patcher, which suits ids, patch lines and coordinates that have meaning within one patcher.
    each(patcher);
    for (const auto& b : patcher.at("boxes"))
        if (b.at("box").contains("patcher")) walk_patchers(b.at("box").at("patcher"), each);
}

TEST_F(Package, HelpPatchersNameRealBoxesAndJoinRealOutletsAndInlets) {
    vxhost::Host host;
    std::vector<std::string> errors, lines;
    // The handler fills both vectors for as long as the host lives. The code clears them before
    // creating a box, so that what they hold afterwards came from that box alone.
    host.on_console([&](const vxhost::ConsoleLine& l) {
        if (l.is_error) errors.push_back(l.text);
        lines.push_back(l.text);
    });
    std::set<std::string> described;
    std::map<std::string, std::set<std::string>> example_lines; // what each example box prints
    for (const auto& c : classes()) {
        described.insert(c.at("name").get<std::string>());
        lines.clear();
        auto example = host.create(c.at("example").get<std::string>());
        // What the example prints is the allowance for the class's other boxes. As a set it
        // ignores order and repeats, so a box may print an allowed line twice.
        example_lines[c.at("name").get<std::string>()] = {lines.begin(), lines.end()};
    }
    // The first member labels failures and also selects the help-only checks at the end of the
    // loop: for help files it is the class name, while the other files carry a label or a file
    // name.
    std::vector<std::pair<std::string, fs::path>> files = {
        {"overview", root / "extras" / "vx-overview.maxpat"}};
    for (const auto& c : classes())
        files.push_back(
            {c.at("name"), root / "help" / (c.at("name").get<std::string>() + ".maxhelp")});
    for (const auto& e : fs::directory_iterator(root / "examples"))
        files.push_back({e.path().filename().string(), e.path()});
    for (const auto& entry : files) {
        // Not a structured binding: the lambda below uses the name, which
        // clang before 16 cannot capture from one.
        const std::string& name = entry.first;
        const json patch = json::parse(slurp(entry.second));
        bool has_instance = false;
        std::set<std::string> tabs;
        // An ASSERT inside this lambda leaves the lambda, not the test, so the walk goes on with
        // the next patcher.
        walk_patchers(patch.at("patcher"), [&](const json& patcher) {
            std::map<std::string, std::pair<int, int>> ports; // id -> inlets, outlets
            for (const auto& b : patcher.at("boxes")) {
                const json& box = b.at("box");
                const std::string cls = box.at("maxclass");
                const std::string id = box.at("id");
                const int in = box.at("numinlets"), out = box.at("numoutlets");
                if (cls == "newobj" && box.contains("patcher")) {
                    // Subpatchers shown as tabs are collected by their text. Their port counts are
                    // not compared with the table, as they depend on the content, but are still
                    // recorded for the patch lines.
                    if (box.value("showontab", 0)) tabs.insert(box.at("text"));
                } else if (cls == "newobj") {
                    const std::string text = box.at("text");
                    // The class is the text up to the first space: "vx.lfnoise2~ 800" gives
                    // "vx.lfnoise2~". Without a space, find returns npos and the whole text is
                    // taken.
                    const std::string first = text.substr(0, text.find(' '));
                    if (first.rfind("vx.", 0) == 0) {
                        EXPECT_TRUE(described.count(first)) << name << ": " << text;
                        errors.clear();
                        lines.clear();
                        std::string error;
                        auto made = host.create(text, &error);
                        ASSERT_TRUE(made) << name << ": " << text << ": " << error;
                        // The message is evaluated only when the check fails, so front() is not
                        // called on an empty vector.
                        EXPECT_TRUE(errors.empty())
                            << name << ": " << text << ": " << errors.front();
                        // No box says more than the class's example does (a box
                        // without a wanted argument complains).
                        for (const std::string& l : lines)
                            EXPECT_TRUE(example_lines[first].count(l))
                                << name << ": " << text << " prints: " << l;
                        EXPECT_EQ(in, made->inlets()) << text;
                        EXPECT_EQ(out, 1) << text;
                        // Accumulates over all tabs: one box of the class anywhere in its own help
                        // patcher is enough.
                        has_instance |= first == name;
                    } else {
                        auto it = standard.find(first);
                        ASSERT_NE(it, standard.end()) << name << ": unknown object " << text;
                        EXPECT_EQ(std::make_pair(in, out), it->second) << text;
                    }
                } else {
                    // Boxes that are not "newobj" have their kind in maxclass itself, such as
                    // "message" or "comment", so that name is looked up instead of the text.
                    auto it = standard.find(cls);
                    ASSERT_NE(it, standard.end()) << name << ": unknown box " << cls;
                    EXPECT_EQ(std::make_pair(in, out), it->second) << cls;
                }
                ports[id] = {in, out};
            }
            // Lines are checked after all boxes of the patcher are recorded, so the order of boxes
            // in the file does not matter. Each end is a pair of box id and port number.
            for (const auto& l : patcher.at("lines")) {
                const json& line = l.at("patchline");
                const std::string from = line.at("source")[0], to = line.at("destination")[0];
                const int outlet = line.at("source")[1], inlet = line.at("destination")[1];
                // This has to stop before the lookups below, because operator[] would silently add
                // a missing id with no ports.
                ASSERT_TRUE(ports.count(from) && ports.count(to))
                    << name << ": line to a missing box";
                // Ports count from 0: a box with one outlet accepts outlet 0 and refuses 1.
                EXPECT_LT(outlet, ports[from].second) << name << ": " << from;
                EXPECT_LT(inlet, ports[to].first) << name << ": " << to;
                EXPECT_GE(outlet, 0);
                EXPECT_GE(inlet, 0);
            }
        });
        if (described.count(name)) {
            EXPECT_TRUE(has_instance) << name;
            // Help patchers need exactly these two tabs; an extra one fails as much as a missing
            // one.
            EXPECT_EQ(tabs, (std::set<std::string>{"p basic", "p reference"})) << name;
        }
    }
}

TEST_F(Package, IsFreeToPassOnAndOpensOnItsOverview) {
    EXPECT_EQ(slurp(root / "LICENSE"), slurp(fs::path(VX_SOURCE_DIR) / "LICENSE"));
    EXPECT_EQ(slurp(root / "LICENSE").rfind("MIT License", 0), 0u);
    const json info = json::parse(slurp(root / "package-info.json"));
    const std::string home = info.at("homepatcher");
    EXPECT_TRUE(fs::is_regular_file(root / "extras" / home)) << home;
    int examples = 0;
    for (const auto& e : fs::directory_iterator(root / "examples"))
        examples += e.path().extension() == ".maxpat";
    EXPECT_GE(examples, 3);
    // Every class on the overview, in a box of its own.
    std::set<std::string> on_overview;
    const json overview = json::parse(slurp(root / "extras" / "vx-overview.maxpat"));
    for (const auto& b : overview.at("patcher").at("boxes")) {
        // Boxes without text count as an empty word, which matches no class. For the others the
        // first word is the class, whatever arguments follow.
        const std::string text = b.at("box").value("text", "");
        on_overview.insert(text.substr(0, text.find(' ')));
    }
    for (const auto& c : classes())
        EXPECT_TRUE(on_overview.count(c.at("name").get<std::string>())) << c.at("name");
    // The icon: a PNG.
    EXPECT_EQ(slurp(root / "icon.png").substr(1, 3), "PNG");
}

TEST_F(Package, ReferencePagesSayWhatOutletsAndMethodsDo) {
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        // The page is read as text first because the stylesheet line must appear letter for
        // letter; the same text is then parsed for the structural checks.
        const std::string text = slurp(root / "docs" / "refpages" / (name + ".maxref.xml"));
        EXPECT_NE(text.find("<?xml-stylesheet href=\"./_c74_ref.xsl\" type=\"text/xsl\"?>"),
                  std::string::npos)
            << name;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << name;
        const auto* obj = doc.FirstChildElement("c74object");
        const std::string outlet = obj->FirstChildElement("outletlist")
                                       ->FirstChildElement("outlet")
                                       ->FirstChildElement("digest")
                                       ->GetText();
        EXPECT_NE(outlet.find(c.at("summary").get<std::string>()), std::string::npos)
            << name << ": " << outlet;
        for (const auto* m = obj->FirstChildElement("methodlist")->FirstChildElement("method"); m;
             m = m->NextSiblingElement("method")) {
            const std::string d = m->FirstChildElement("description")->GetText();
            // Rules out empty or one-word descriptions: each needs more than 20 characters and, by
            // the next check, has to mention an inlet.
            EXPECT_GT(d.size(), 20u) << name << ": " << m->Attribute("name") << ": " << d;
            EXPECT_NE(d.find("inlet"), std::string::npos) << name << ": " << d;
        }
        int siblings = 0, seealso = 0;
        // Counts the other classes of the same family. In a family of three each page must list
        // two, and a class alone in its family needs none, so the list may then be absent.
        for (const auto& o : classes())
            siblings += o.at("family") == c.at("family") && o.at("name") != c.at("name");
        if (const auto* list = obj->FirstChildElement("seealsolist"))
            for (const auto* s = list->FirstChildElement("seealso"); s;
                 s = s->NextSiblingElement("seealso"))
                ++seealso;
        EXPECT_EQ(seealso, siblings) << name;
    }
}

// A box's rectangle in the patcher, from its patching_rect (x, y, width, height).
struct Rect {
    double x, y, w, h;
    // The comparisons are strict, so boxes that merely touch do not overlap: one at x 10 with
    // width 50 ends at 60, and a neighbour starting at 60 passes because 60 < 60 is false.
    bool overlaps(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

TEST_F(Package, HelpPatcherBoxesDoNotOverlap) {
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        const json patch = json::parse(slurp(root / "help" / (name + ".maxhelp")));
        walk_patchers(patch.at("patcher"), [&](const json& patcher) {
            // Starts afresh for each patcher, since every tab has its own coordinates and boxes on
            // different tabs may share a position.
            std::vector<std::pair<std::string, Rect>> rects;
            for (const auto& b : patcher.at("boxes")) {
                const json& r = b.at("box").at("patching_rect");
                ASSERT_EQ(r.size(), 4u) << name;
                const Rect rect{r[0], r[1], r[2], r[3]};
                EXPECT_GT(rect.w, 0) << name;
                EXPECT_GT(rect.h, 0) << name;
                const std::string what =
                    b.at("box").at("id").get<std::string>() + " (" +
                    b.at("box").value("text", b.at("box").at("maxclass").get<std::string>()) + ")";
                // Each box is compared with those before it and added afterwards, so every pair is
                // tested once and no box is tested against itself.
                for (const auto& [other, o] : rects)
                    EXPECT_FALSE(rect.overlaps(o)) << name << ": " << what << " overlaps " << other;
                rects.emplace_back(what, rect);
            }
        });
    }
}

TEST_F(Package, InfoSaysWhatShipsAndNothingElse) {
    const json info = json::parse(slurp(root / "package-info.json"));
    std::set<std::string> keys;
    for (const auto& [k, v] : info.items())
        keys.insert(k);
    // The package file's keys; a home patcher is named only once there is one.
    keys.erase("homepatcher");
    // The sets must be equal, so a key added to the package file fails here until it is listed.
    EXPECT_EQ(keys,
              (std::set<std::string>{"author", "authors", "description", "displayname", "extends",
                                     "extensible", "filelist", "max_version_max", "max_version_min",
                                     "name", "os", "tags", "version", "website"}));
    EXPECT_TRUE(info.at("authors").is_array());
    // No plug-ins were given to this package: it claims no platform.
    EXPECT_EQ(info.at("os").at("windows").at("platform"), json::array());
    // The filelist names exactly the help files.
    std::set<std::string> listed, present;
    for (const auto& f : info.at("filelist").at("help"))
        listed.insert(f.get<std::string>());
    for (const auto& e : fs::directory_iterator(root / "help"))
        present.insert(e.path().filename().string());
    EXPECT_EQ(listed, present);
    // "help" must be the single entry, so no other kind of file can be listed without changing
    // this test.
    EXPECT_EQ(info.at("filelist").size(), 1u);
}

TEST(PackageInfo, WindowsPlatformsAreThoseOfThePlugInsShipped) {
    // The 32-bit .mxe files serve 32-bit hosts (ia32), which end with
    // version 7: the package cannot ask for a later version.
    const fs::path tmp =
        fs::temp_directory_path() / ("vx-package-platforms-" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp / "w64");
    fs::create_directories(tmp / "w32");
    for (const auto& c : classes()) {
        const std::string name = c.at("name");
        // One file per class in each format, since the command is given a folder. The content is a
        // single byte, and each stream closes at the end of its statement, before the command
        // runs.
        std::ofstream(tmp / "w64" / (name + ".mxe64")) << "x";
        std::ofstream(tmp / "w32" / (name + ".mxe")) << "x";
    }
    struct Case {
        std::string options;
        json platforms;
    };
    // The braces around the platform names build JSON arrays, even for a single name. Arrays
    // compare in order, so with both folders given "x64" has to come before "ia32".
    const Case cases[] = {
        {"--win32 '" + (tmp / "w32").string() + "'", {"ia32"}},
        {"--win64 '" + (tmp / "w64").string() + "'", {"x64"}},
        {"--win64 '" + (tmp / "w64").string() + "' --win32 '" + (tmp / "w32").string() + "'",
         {"x64", "ia32"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        // Clears the previous case's package, so the info read below can only come from this run.
        fs::remove_all(tmp / "out");
        int status = 0;
        run(std::string("'") + VX_DESCRIBE_BIN + "' package '" + VX_SOURCE_DIR +
                "/docs/classes.json' '" + (tmp / "out").string() + "' " + k.options + " 2>&1",
            &status);
        ASSERT_EQ(status, 0);
        const json info = json::parse(slurp(tmp / "out" / "vx" / "package-info.json"));
        EXPECT_EQ(info.at("os").at("windows").at("platform"), k.platforms);
        const std::string min = info.at("max_version_min");
        if (std::find(k.platforms.begin(), k.platforms.end(), "ia32") != k.platforms.end()) {
            // stod reads the leading number and ignores the rest, so a version such as "6.1.0"
            // counts as 6.1 and passes, while "8.0.0" fails.
            EXPECT_LT(std::stod(min), 8.0) << min;
        }
    }
    fs::remove_all(tmp);
}

} // namespace
