// vx: renders any object, or a chain of them, to a WAV file or to text,
// draws renders, and describes the classes, through the stand-in host.
#include "tools/interrupt.h"
#include "tools/output.h"
#include "tools/plot.h"
#include "tools/render.h"
#include "tools/text.h"

#include "host/host.h"

#include "tools/docs/class_docs.h"
#include "tools/docs/texts.h"

#include <cerrno>
#include <algorithm>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vxtool;

namespace {

// Printed by help, and on stderr by main when no command is given. A new command needs a line
// here, an entry in commands, a usage text in usage_of and a branch in main; nothing checks that
// the four agree.
const char* const overview =
    "usage: vx COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  render \"BOX TEXT\" --out FILE.wav|-   render an object box or a chain of them\n"
    "  plot FILE.wav --out FILE.png        draw a WAV file: waveform and spectrum\n"
    "  info CLASS                          what a class does, its example, how to render it\n"
    "  list                                the classes, one line each\n"
    "  build [--target win32|win64|macos|web]\n"
    "                                      build what changed, or cross-build the plug-ins\n"
    "  serve [--port N]                    the browser playground on 127.0.0.1\n"
    "  package                             make the Max package in dist/\n"
    "  test [CTEST OPTIONS]                build and run every test\n"
    "  bench [BENCHMARK OPTIONS]           build and run the benchmarks\n"
    "  help [COMMAND]                      this text, or a command's options\n"
    "\n"
    "example: vx render \"vx.gendy1~ 12 @ampdist 1\" --seconds 2 --out gendy.wav\n"
    "Every command takes --help.\n";

// The order told here is the order in which info prints its sections, so a change to one needs the
// other.
const char* const info_usage =
    "usage: vx info CLASS\n"
    "\n"
    "Describes a class for playing it: what it does, its example, how that\n"
    "sounds and the vx render command that plays it at the help patch's level;\n"
    "then its creation arguments (name, type, default, unit, meaning), inlets\n"
    "and outlet, messages (float, int, seed where it has a generator) and\n"
    "attributes with their range, default, unit and meaning; then the\n"
    "internals: the plug-in, the methods, the chains and the attributes as\n"
    "declared (clip filter, inspector order, style, label).\n"
    "CLASS is a full name such as vx.gendy1~ (vx list shows them).\n";

const char* const list_usage =
    "usage: vx list\n"
    "\n"
    "Lists the classes that are built, each with a one-line description.\n";

// The doubled backslash is C++ escaping and prints as one. This tool only shows the text: main
// refuses to run test and points to the ./vx script, as it does for bench, build, serve and
// package.
const char* const test_usage =
    "usage: vx test [CTEST OPTIONS]\n"
    "\n"
    "Builds what changed and runs every test with CTest: the GoogleTest suites\n"
    "(tests/NAME_test.cpp, each labelled NAME_test) and the Windows, macOS,\n"
    "browser and Pd checks. CTest options choose the tests, for example:\n"
    "  vx test -L tool_test              the tests of tests/tool_test.cpp\n"
    "  vx test -R '^ToolTest\\.'          one suite (a regular expression on names)\n"
    "  vx test -R ToolTest.InfoAndList   one test\n"
    "  vx test -L pd_test -j 2           a program's tests, two at a time\n"
    "  vx test -LE 'wine|macos|web'      all but the cross checks\n"
    "  vx test -N -L help_test           list the tests a choice holds, running none\n"
    "A choice that holds no test fails (exit 8) rather than passing empty.\n";

const char* const bench_usage =
    "usage: vx bench [BENCHMARK OPTIONS]\n"
    "       vx bench --host pd [--instances N] [--processes P] [--rounds R] [--ms T]\n"
    "\n"
    "Builds what changed and runs the Google Benchmark program (each figure the\n"
    "median of 9 interleaved repetitions unless options say otherwise, then the\n"
    "target ratios of bench/README.md), for example:\n"
    "vx bench --benchmark_filter=Gendy\n"
    "With --host pd: the classes inside Pd against Pd's noise~ (vx bench --host pd --help).\n";

// VX_BUILD_DIR and VX_JOBS are only described here; the one variable read in vx.cpp is
// VX_CLASSES_JSON.
const char* const build_usage =
    "usage: vx build [--target win32|win64|macos|web]\n"
    "\n"
    "Builds what changed (Release) in build/, or in $VX_BUILD_DIR: everything,\n"
    "the tests, the Pd externals and the help patches among it (made again when\n"
    "docs/classes.json changes). render, plot, info and list build only the\n"
    "tool, the stand-in host and the plug-ins. VX_JOBS sets the parallel jobs.\n"
    "With --target, cross-builds for Windows with MinGW-w64 into build/win32 or\n"
    "build/win64: the plug-ins, the stand-in host's DLLs and vxrender.exe; or for\n"
    "macOS with clang 19 and lld 19 into build/macos: the plug-ins as universal\n"
    "bundles (CLASS.mxo); or for the browser with clang and wasi-libc into\n"
    "build/web: a WebAssembly module per class, the worklet processor, the\n"
    "playground page and the class descriptions.\n";

// The port and address are plain text: changing the default here changes no behaviour of this
// program.
const char* const serve_usage =
    "usage: vx serve [--port N] [--host ADDR]\n"
    "\n"
    "Builds build/web (as vx build --target web) and serves it on\n"
    "http://127.0.0.1:N/ (default port 8022) until interrupted: the playground,\n"
    "where every class can be heard, tuned, seen and downloaded as a WAV file.\n"
    "--host ADDR serves on that address instead (0.0.0.0: every network of this\n"
    "machine, to open the playground on a phone), with a warning. Files go\n"
    "compressed where the browser accepts it, and a reload fetches only what\n"
    "changed.\n";

const char* const package_usage =
    "usage: vx package\n"
    "\n"
    "Makes the Max package from docs/classes.json, both Windows builds and the\n"
    "macOS build:\n"
    "dist/vx/ (externals, help patchers, reference pages) and dist/vx.zip.\n";

// Serves only the suggestions for a mistyped command, in help and at the end of main; dispatch
// does not use it. Names equally near are suggested in this order.
const std::vector<std::string> commands = {"render", "plot",    "info", "list",  "build",
                                           "serve",  "package", "test", "bench", "help"};

// An empty result means an unknown command, and both help and main test for it. A command left out
// here would be called unknown by help even if main ran it. The text for render is built from the
// option table at each call; the others are constants.
std::string usage_of(const std::string& command) {
    if (command == "render") return render_usage("vx render");
    if (command == "plot") return plot_usage;
    if (command == "info") return info_usage;
    if (command == "list") return list_usage;
    if (command == "test") return test_usage;
    if (command == "bench") return bench_usage;
    if (command == "build") return build_usage;
    if (command == "package") return package_usage;
    if (command == "serve") return serve_usage;
    if (command == "help") return overview;
    return "";
}

// Every failure ends here: one line naming the fault, exit code 2.
int failure(const std::string& why) {
    // Reasons quote what the user typed, so they are escaped here, once for all callers: a newline
    // in a class name would otherwise split the line. The exit code is returned so that a caller
    // can write "return failure(...)".
    std::fprintf(stderr, "vx: %s\n", escaped(why).c_str());
    return 2;
}

// Help and lists go to standard output; a write that fails (a full disk,
// a closed pipe) is a failure like any other.
// A reader that went away (vx list | head) ends the tool quietly, as it
// ends other tools.
int put_text(const std::string& text) {
    // fputs may only fill the buffer, so a full disk can show up as late as the flush; that is why
    // all three are tested before success is reported.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    end_on_closed_pipe(errno);
    return failure(std::string("cannot write to standard output: ") + std::strerror(errno));
}

// The check for output made with many printf calls, whose results are not looked at one by one.
// The stream keeps its error flag once a write has failed, so a single test at the end covers them
// all. list and info must therefore return through here.
int stdout_status() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    end_on_closed_pipe(errno);
    return failure(std::string("cannot write to standard output: ") + std::strerror(errno));
}

// Looks at every position, so "vx list x --help" prints the help instead of complaining about x.
bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

// The one-line summaries of docs/classes.json, by class name; empty when
// the file is missing or unreadable (the list then shows names only).
std::map<std::string, std::string> class_summaries() {
    std::map<std::string, std::string> out;
    const char* env = std::getenv("VX_CLASSES_JSON");
    std::string error;
    // The environment variable wins over the path under VX_SOURCE_DIR, which is fixed at build
    // time.
    const auto classes = read_class_docs(env ? env : VX_SOURCE_DIR "/docs/classes.json", error);
    // The reason in error is dropped on purpose: without descriptions the list is shorter on
    // detail but not a failure.
    if (!classes) return out;
    // Both keys must hold strings, as get<std::string>() throws on any other type. If a name
    // occurs twice the later entry wins here, while class_description returns the first.
    for (const auto& c : *classes)
        if (c.contains("name") && c["name"].is_string() && c.contains("summary") &&
            c["summary"].is_string())
            out[c["name"].get<std::string>()] = c["summary"].get<std::string>();
    return out;
}

// The class's entry in docs/classes.json, or an empty object.
nlohmann::json class_description(const std::string& name) {
    const char* env = std::getenv("VX_CLASSES_JSON");
    std::string error;
    const auto classes = read_class_docs(env ? env : VX_SOURCE_DIR "/docs/classes.json", error);
    // An unreadable file and a class without an entry end alike, in an empty object. info can then
    // ask it for any key and falls back to what the host tells about the class.
    if (classes)
        for (const auto& c : *classes)
            if (doc_text(c, "name") == name) return c;
    return nlohmann::json::object();
}

// The host decides which classes appear and the descriptions only add to them: a class without a
// summary is still listed, and a summary without a class is not.
int list() {
    vxhost::Host host;
    const auto summaries = class_summaries();
    // In the order a reader expects: vx.dust~ before vx.dust2~.
    auto names = host.available_classes();
    std::stable_sort(names.begin(), names.end(), natural_less);
    // The longest name sets the column of the summaries, two spaces further on: with names of 8
    // and 10 characters both summaries start at column 12. printf takes the width for "*" as an
    // int, hence the cast below.
    size_t width = 0;
    for (const auto& n : names)
        width = std::max(width, n.size());
    for (const auto& name : names) {
        const auto s = summaries.find(name);
        if (s == summaries.end())
            std::printf("%s\n", name.c_str());
        else
            std::printf("%-*s  %s\n", int(width), name.c_str(), s->second.c_str());
    }
    return stdout_status();
}

// Text folded at spaces into lines that end by column 78, each line after
// the first starting with `indent`; the first starts at column `start`.
std::string folded(const std::string& text, size_t start, const std::string& indent) {
    std::string out, line;
    // Where the current line begins on the screen: start for the first line, the indent's length
    // for those after it. It has to match what the caller has printed already, or the first line
    // ends in the wrong place.
    size_t column = start;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        // With column 22 and 40 characters in line, a word of 15 still fits (22 + 40 + 1 + 15 =
        // 78) and one of 16 moves to the next line. A word too long for any line is not cut but
        // stands on a line alone, as an empty line is never broken.
        if (!line.empty() && column + line.size() + 1 + w.size() > 78) {
            out += line + "\n" + indent;
            line.clear();
            column = indent.size();
        }
        if (!line.empty()) line += ' ';
        line += w;
    }
    // The last line carries no newline; callers add their own.
    return out + line;
}

// The entry of a message in the class's description: the one of that name
// at that inlet, else at any inlet.
std::string message_meaning(const nlohmann::json& doc, const std::string& name, int inlet) {
    // The first description found under that name at another inlet, returned only if no entry has
    // the wanted inlet. An entry that gives no inlet counts as inlet 0.
    std::string any;
    for (const auto& m : doc.value("messages", nlohmann::json::array())) {
        if (doc_text(m, "name") != name) continue;
        if (m.value("inlet", 0) == inlet) return doc_text(m, "description");
        if (any.empty()) any = doc_text(m, "description");
    }
    return any;
}

// "    WORDS         meaning", the meaning in a column from 22 (on a line of
// its own below words that reach it).
void print_entry(const std::string& words, const std::string& meaning) {
    std::string lead = "    " + words;
    if (meaning.empty()) {
        std::printf("%s\n", lead.c_str());
        return;
    }
    const std::string column(22, ' ');
    // Two spaces must remain between words and meaning, so words of up to 16 characters share the
    // line: 4 + 16 + 2 = 22. Longer words get a line break and a blank column, so the meaning
    // starts at 22 in both cases and folded needs only one start.
    if (lead.size() + 2 > column.size())
        lead += "\n" + column;
    else
        lead.resize(column.size(), ' ');
    std::printf("%s%s\n", lead.c_str(), folded(meaning, column.size(), column).c_str());
}

// The messages of `vx info`, as --at sends them: numbers (per inlet where
// there are two), seed, other methods, attribute settings.
void print_messages(const vxhost::ClassInfo& c, const vxhost::Box& box, const nlohmann::json& doc) {
    // What is left after the messages with entries of their own (float, int, seed) and the methods
    // that are not messages to send (dsp, dsp64, assist).
    std::vector<std::string> others;
    for (const auto& m : c.methods)
        if (m != "float" && m != "int" && m != "seed" && m != "dsp" && m != "dsp64" &&
            m != "assist")
            others.push_back(m);
    const bool numbers = c.has_method("float") || c.has_method("int");
    std::printf(
        "messages (vx render --at T MESSAGE):%s\n",
        numbers || c.has_method("seed") || !others.empty() || !c.attributes.empty() ? "" : " none");
    const int inlets = box.inlets();
    for (const char* kind : {"float", "int"}) {
        if (!c.has_method(kind)) continue;
        for (int k = 0; k < inlets; ++k) {
            std::string meaning = message_meaning(doc, kind, k);
            if (meaning.empty() && inlets > 1) continue; // that inlet takes no numbers
            // An empty meaning gets this far only on a box with a single inlet, whose assist text
            // then stands in.
            if (meaning.empty()) meaning = box.assist(ASSIST_INLET, k);
            // Spelled as --at takes it: "float V" for a box with one inlet, "float V 1" for the
            // second inlet of several.
            std::string words = std::string(kind) + " V";
            if (inlets > 1) (words += ' ') += std::to_string(k);
            print_entry(words, meaning);
        }
    }
    if (c.has_method("seed")) {
        // The fallback keeps the entry from being printed without a meaning when the description
        // does not mention seed.
        const std::string meaning = message_meaning(doc, "seed", 0);
        print_entry("seed N", meaning.empty()
                                  ? "restarts the generator with seed N at the next vector"
                                  : meaning);
    }
    for (const auto& m : others)
        print_entry(m, message_meaning(doc, m, 0));
    if (!c.attributes.empty()) print_entry("@ATTR VALUE", "sets an attribute (below)");
}

// The attributes as a musician reads them: name, type, range, default and
// unit, then the meaning.
void print_attributes(const vxhost::ClassInfo& c, const vxhost::Box& box,
                      const nlohmann::json& doc) {
    std::printf("attributes (@NAME VALUE in the box, or as a message):%s\n",
                c.attributes.empty() ? " none" : "");
    for (const auto& a : c.attributes) {
        std::string unit, meaning;
        // Matched by name. Only unit and meaning come from the description; name, type and range
        // come from the class itself, so an attribute that is not described is still printed.
        for (const auto& d : doc.value("attributes", nlohmann::json::array()))
            if (doc_text(d, "name") == a.name) {
                unit = doc_text(d, "unit");
                meaning = doc_text(d, "description");
            }
        // The range as the class declares it, the default as a new box has it.
        const auto v = box.get_attr(a.name);
        const Param p{a.name,
                      a.type,
                      range_text(a.use_min ? std::optional(a.min) : std::nullopt,
                                 a.use_max ? std::optional(a.max) : std::nullopt),
                      v ? number_text(*v) : "",
                      v ? unit : "",
                      ""};
        print_entry(param_head(p), meaning);
    }
}

// The example's file name: "vx.gendy1~" gives "gendy1.wav".
std::string example_file(const std::string& cls, const char* extension) {
    // "vx." and "~" are each removed only where present, so other names stay whole. The extension
    // is passed with its dot.
    std::string s = cls;
    if (s.rfind("vx.", 0) == 0) s.erase(0, 3);
    if (!s.empty() && s.back() == '~') s.pop_back();
    return s + extension;
}

// The example, how it sounds, and the render commands that play it at the
// help patch's starting level.
void print_example(const std::string& cls, const nlohmann::json& doc) {
    const std::string example = doc_text(doc, "example");
    // Without an example there is nothing to render, so the whole section is left out, its heading
    // too.
    if (example.empty()) return;
    const nlohmann::json help = doc.value("help", nlohmann::json::object());
    std::printf("example: %s\n", example.c_str());
    if (const std::string plays = doc_text(help, "plays"); !plays.empty())
        std::printf("  sounds like: %s\n", folded(plays, 15, std::string(15, ' ')).c_str());
    const std::string after = doc_text(help, "after");
    std::string chain = example, options = " --seconds 5";
    // The box named under "before" goes first in the chain, joined with the '|' at which the
    // render command splits box texts. An input is then fed to inlet 0 of that first box, not of
    // the example.
    if (const std::string before = doc_text(help, "before"); !before.empty())
        chain = before + " | " + example;
    if (const std::string input = doc_text(help, "input"); !input.empty())
        options += " --in 0=" + input;
    // The help's starting gain, in dB, and short fades: a listening level.
    // Not for values that set an oscillator's frequency: they are no sound.
    if (after != "osc" && help.contains("gain") && help["gain"].is_number() &&
        help["gain"].get<double>() > 0) {
        // The help's gain is a factor and --gain takes dB, rounded here to whole numbers: 0.5
        // gives -6 and 0.25 gives -12. The test for a gain above 0 keeps log10 from returning
        // minus infinity or NaN.
        char g[32];
        std::snprintf(g, sizeof g, " --gain %.0f", 20.0 * std::log10(help["gain"].get<double>()));
        options += std::string(g) + " --fade 0.05";
    }
    const std::string wav = example_file(cls, ".wav");
    std::printf("  try it:      ./vx render \"%s\"%s --out %s\n", chain.c_str(), options.c_str(),
                wav.c_str());
    // Reads the very file the command above writes, so the two lines work when run in this order.
    std::printf("               ./vx plot %s --out %s\n", wav.c_str(),
                example_file(cls, ".png").c_str());
    // Tells where the help patch does more than the render command printed above, so that a
    // difference between the two is no surprise.
    if (after == "dcblock")
        std::printf("  (the help patch also removes its DC before the speakers)\n");
    else if (after == "osc")
        std::printf(
            "  (the help patch sets a sine's frequency with these values; the render\n"
            "  gives the values themselves, not a sound: play them through an oscillator)\n");
}

// Every check that can fail comes before the first printf, so a failure leaves standard output
// empty. The text then merges two sources: the host, for what the class declares, and
// docs/classes.json, for what it means.
int info(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return failure("info needs one class name, for example: vx info vx.dust~");
    // Declared before the box and so destroyed after it. The class pointer below comes from this
    // host as well.
    vxhost::Host host;
    const auto classes = host.available_classes();
    const std::string& name = args[0];
    // Only a full name is accepted. A near one such as "dust" is not resolved but answered with a
    // suggestion.
    if (std::find(classes.begin(), classes.end(), name) == classes.end())
        return failure("no such class: '" + name + "'" + did_you_mean(name, classes) +
                       "; vx list shows the classes");
    std::string error;
    const vxhost::ClassInfo* c = host.load_class(name, &error);
    if (!c) return failure(error);
    // Made from the bare class name without arguments or attributes, so the inlets, assist texts
    // and defaults printed below are those of a plain box.
    auto box = host.create(c->name, &error);
    if (!box) return failure(error);
    host.clear_console();
    const nlohmann::json doc = class_description(c->name);
    // What it is and how it sounds first, then how to play it, internals last.
    const std::string summary = doc_text(doc, "summary");
    // The summary starts two columns after the name, for the ": " between them; without a summary
    // the name stands alone.
    std::printf("%s%s%s\n", c->name.c_str(), summary.empty() ? "" : ": ",
                folded(summary, c->name.size() + 2, "  ").c_str());
    if (const std::string d = doc_text(doc, "description"); !d.empty())
        std::printf("  %s\n", folded(d, 2, "  ").c_str());
    std::printf("\n");
    print_example(c->name, doc);
    // A missing "arguments" key reads as an empty array, so a class without a description says
    // "none" here.
    std::printf("\ncreation arguments:%s\n",
                doc.value("arguments", nlohmann::json::array()).empty() ? " none" : "");
    // Names, defaults, units and meanings, as docs/classes.md has them.
    for (const auto& a : doc.value("arguments", nlohmann::json::array())) {
        const Param p = param_of(a);
        print_entry(param_head(p), p.description);
    }
    std::printf("inlets and outlet:\n");
    // The inlet count and texts are asked from the box, so this part is complete even for a class
    // that has no description.
    for (int k = 0; k < box->inlets(); ++k)
        print_entry("inlet " + std::to_string(k), box->assist(ASSIST_INLET, k));
    print_entry("outlet", box->assist(ASSIST_OUTLET, 0));
    print_messages(*c, *box, doc);
    print_attributes(*c, *box, doc);
    std::printf("\ninternals:\n");
    std::printf("  plug-in: %s\n", c->file.c_str());
    std::printf("  creation arguments: %s\n", vxhost::arg_type_name(c->arg_type));
    std::printf("  signal inlets: %d\n", box->signal_inlets());
    // Fixed text, as is the 32-bit chain below: neither is asked from the box, so a class with
    // other outlets would need a change here.
    std::printf("  outlet: 1 signal\n");
    std::printf("  methods:");
    for (const auto& m : c->methods)
        std::printf(" %s", m.c_str());
    std::printf("\n  signal chains: 32-bit (dsp)%s\n",
                c->has_method("dsp64") ? ", 64-bit (dsp64)" : "");
    if (!c->attributes.empty())
        std::printf("  attributes as declared (inspector order, style, label):\n");
    for (const auto& a : c->attributes) {
        std::printf("    %-10s %-8s", a.name.c_str(), a.type.c_str());
        // Either bound may be declared alone, so each is printed on its own: an attribute with
        // only a minimum of 0 shows "clip min 0".
        if (a.use_min || a.use_max) {
            std::printf(" clip");
            if (a.use_min) std::printf(" min %g", a.min);
            if (a.use_max) std::printf(" max %g", a.max);
        }
        if (!a.order.empty()) std::printf(" order %s", a.order.c_str());
        if (!a.style.empty()) std::printf(" style %s", a.style.c_str());
        if (!a.label.empty()) std::printf(" label %s", a.label.c_str());
        std::printf("\n");
    }
    return stdout_status();
}

// With no name it prints the overview, the same text that "vx help help" gives. More than one name
// is refused rather than ignored.
int help(const std::vector<std::string>& args) {
    if (args.empty()) return put_text(overview);
    if (args.size() > 1) return failure("help takes one command name");
    const std::string text = usage_of(args[0]);
    if (text.empty())
        return failure("no command '" + args[0] + "'" + did_you_mean(args[0], commands) +
                       "; vx help lists them");
    return put_text(text);
}

} // namespace

// Picks the command from the first word and hands it the rest. The order of the tests matters:
// help and render come first, then --help for all others, then the commands themselves. The result
// is the exit code.
int main(int argc, char** argv) {
    // Both calls come before any argument is looked at, and so before any command opens a file or
    // starts to render.
    guard_standard_descriptors();
    install_interrupt_handlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    // A call without a command is an error: the overview goes to stderr and the exit code is 2, so
    // a script that reads standard output gets nothing. "vx help" prints the same text to stdout.
    if (args.empty()) {
        std::fputs(overview, stderr);
        return 2;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "help" || command == "--help" || command == "-h") return help(args);
    // Handed over before the common --help test, because render reads its whole command line
    // itself, --help included.
    if (command == "render") return render_command("vx render", args, RenderSetup{});
    // Stands before the dispatch so that --help works for every command with a usage text, even
    // those only the script can run, and is not refused as an argument by list or info.
    if (const std::string text = usage_of(command); !text.empty() && wants_help(args))
        return put_text(text);
    if (command == "plot") return plot_command(args);
    if (command == "info") return info(args);
    if (command == "list") {
        if (!args.empty()) return failure("list takes no arguments");
        return list();
    }
    // These names are known here only for their help and for suggestions. Running them ends in a
    // failure that gives the right call, for example "./vx test".
    if (command == "test" || command == "bench" || command == "build" || command == "package" ||
        command == "serve")
        return failure(command + " is run by the ./vx script, which builds first: ./vx " + command);
    // Reached only by words that no branch above knows; a near miss such as "rendr" gets "render"
    // suggested.
    return failure("unknown command '" + command + "'" + did_you_mean(command, commands) +
                   " (vx help lists the commands)");
}
