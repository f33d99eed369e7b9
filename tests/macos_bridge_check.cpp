// The check of the Mach-O loader's arm64 bridges, run on both renderers'
// hosts (tests/macos.sh bridges): loads the bridges bundle (tests/probe/bridges.cpp)
// from the directory given, through the loader of this build, and holds what
// its calls of the variadic host functions and of snprintf delivered against
// the values it passes, each written out here by hand.
//
//   macho_bridge_check BUNDLE_DIR
#include "host/host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int faults = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++faults;
    }
}

void expect_text(const std::string& got, const std::string& want, const std::string& what) {
    expect(got == want, what + ": '" + got + "', not '" + want + "'");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: macho_bridge_check BUNDLE_DIR\n", stderr);
        return 2;
    }
    vxhost::Host host({argv[1]});
    std::string error;
    auto box = host.create("vx.bridges~ 1 2.5 three", &error);
    if (!box) {
        std::printf("FAIL: no bridges bundle: %s\n", error.c_str());
        return 1;
    }
    const vxhost::ClassInfo& info = box->info();
    // class_new: its named arguments, the first type among them.
    expect(info.arg_type == vxhost::ArgType::list,
           "class_new: the creation arguments are not a list");
    expect(info.signal_class && info.registered, "the class is not a registered signal class");
    // snprintf, object_post and object_error: ints, longs, doubles, strings,
    // chars, pointers, and a short promoted to int.
    const std::vector<std::string> lines = {
        "snprintf gave 64 characters: -7 1234567890123 0.10000000000000001 word q 4000000000 "
        "0x1234 -3",
        "post: int 42, long -9876543210, double 2.5, string text, pointer 0xbeef, char z, "
        "arguments 3",
        "error: 3 three 3.000 1099511627776",
    };
    const auto& console = host.console();
    expect(console.size() == lines.size(),
           "console: " + std::to_string(console.size()) + " lines, not 3");
    for (std::size_t i = 0; i < console.size() && i < lines.size(); ++i) {
        expect_text(console[i].text, lines[i], "console line " + std::to_string(i + 1));
        expect(console[i].is_error == (i == 2),
               "console line " + std::to_string(i + 1) + ": post or error");
    }
    // class_attr_addattr_format: a symbol; a long beyond 32 bits and a
    // negative one; a double, a symbol and a long.
    const vxhost::Attribute* level = info.attribute("level");
    expect(level != nullptr, "no attribute level");
    if (level) {
        expect_text(level->label, "Probe level", "label (format s)");
        expect_text(level->style, "5000000000 -2", "style (format ld)");
        expect_text(level->order, "0.500000 x 9", "order (format fsl)");
    }
    // class_addmethod: each method's type list decides how a message's
    // argument reaches it.
    host.clear_console();
    const struct {
        const char* name;
        vxhost::Atom arg;
        const char* line;
    } methods[] = {
        {"number", vxhost::Atom::of_long(-5000000000), "number -5000000000"},
        {"amount", vxhost::Atom::of_float(0.125), "amount 0.125"},
        {"word", vxhost::Atom::of_symbol("foo"), "word foo"},
        {"items", vxhost::Atom::of_long(4), "list items of 1"},
    };
    for (const auto& m : methods) {
        host.clear_console();
        expect(box->send_message(m.name, {m.arg}, 0, &error), std::string(m.name) + ": " + error);
        expect(host.console().size() == 1, std::string(m.name) + ": no console line");
        if (host.console().size() == 1) expect_text(host.console()[0].text, m.line, m.name);
    }
    // dsp_add: the instance, two vectors, the vector size, a word beyond 32
    // bits and a small one, as the perform routine checks them.
    host.set_chain(32);
    box->dsp({true});
    const std::vector<t_int> words = box->perform_words();
    expect(words.size() == 6, "dsp_add: " + std::to_string(words.size()) + " words, not 6");
    if (words.size() == 6) {
        expect(words[0] == reinterpret_cast<t_int>(box->object()),
               "dsp_add: word 1 is not the instance");
        expect(words[3] == host.vector_size(), "dsp_add: word 4 is not the vector size");
        expect(words[4] == t_int(-123456789012) && words[5] == 7, "dsp_add: words 5 and 6");
    }
    expect(box->perform(), "perform");
    for (int i = 0; i < host.vector_size(); ++i)
        if (box->output()[i] != 0.25f) {
            expect(false, "the perform routine saw other words (sample " + std::to_string(i) + ")");
            break;
        }
    if (faults) return 1;
    std::printf("the bridges bundle's calls of every bridged function arrived as made\n");
    return 0;
}
