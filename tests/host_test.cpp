// The stand-in host: box text, creation arguments, attributes, messages,
// console capture and plug-in loading.
#include "host/host.h"
#include "tests/box_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using vxhost::Atom;

// The whole word has to read as a number, so "1.5.2" stays a symbol. "12.0" becomes a float
// although its value is whole, because the way it is written decides the kind. Twenty nines do not
// fit a 64-bit long, so that word becomes a float, and the nearest double is 1e20.
TEST(BoxText, WordsBecomeLongsFloatsAndSymbols) {
    struct Case {
        const char* word;
        Atom::Kind kind;
        double value;
    } cases[] = {
        {"12", Atom::Long, 12},
        {"-3", Atom::Long, -3},
        {"+7", Atom::Long, 7},
        {"12.5", Atom::Float, 12.5},
        {"12.0", Atom::Float, 12},
        {"1e3", Atom::Float, 1000},
        {".5", Atom::Float, 0.5},
        {"-0.25", Atom::Float, -0.25},
        {"abc", Atom::Symbol, 0},
        {"@ampdist", Atom::Symbol, 0},
        {"-", Atom::Symbol, 0},
        {"1.5.2", Atom::Symbol, 0},
        {"inf", Atom::Symbol, 0},
        {"nan", Atom::Symbol, 0},
        {"99999999999999999999", Atom::Float, 1e20},
    };
    for (const Case& c : cases) {
        const Atom a = vxhost::parse_atom(c.word);
        EXPECT_EQ(a.kind, c.kind) << c.word;
        // For symbol rows the 0 in the value column is a filler and is not compared; the atom's
        // text must equal the word instead.
        if (c.kind != Atom::Symbol)
            EXPECT_EQ(a.number(), c.value) << c.word;
        else
            EXPECT_EQ(a.s, c.word);
    }
    // Runs of blanks and tabs count as one separator, and leading or trailing ones add no empty
    // atom: the class name, 50 and 2.5 make three.
    EXPECT_EQ(vxhost::parse_atoms("  vx.dust~   50 \t 2.5 ").size(), 3u);
}

// GoogleTest builds a new fixture for each test, so console lines, settings and loaded classes
// kept in the host do not carry over. Boxes held in a test body are destroyed before this member
// is.
class HostTest : public ::testing::Test {
  protected:
    vxhost::Host host;
    // A failed creation is recorded, but null is still returned, since ASSERT macros cannot be
    // used in a function that returns a value. A caller that would crash on null has to assert the
    // result itself.
    std::unique_ptr<vxhost::Box> make(const std::string& text) {
        std::string error;
        auto box = host.create(text, &error);
        EXPECT_TRUE(box) << text << ": " << error;
        return box;
    }
};

// The reasons are matched as substrings, so the wording around them may change. A path in front of
// a class name that does exist is refused like an unknown class.
TEST_F(HostTest, BadBoxTextIsRefusedWithAReason) {
    struct Case {
        const char* text;
        const char* reason; // a part of the message
    } cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"@ampdist 3", "class name"},
        {"12 vx.dust~", "class name"},
        {"vx.nosuch~", "no such class"},
        {"../plugins/vx.dust~", "no such class"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host.create(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

// The table Pd runs too (pd_test.cpp): a box is made, with no console
// error, or refused with its reason.
TEST_F(HostTest, BoxTextsAreMadeOrRefusedAsInEveryHost) {
    for (const BoxTextCase& c : box_text_cases) {
        SCOPED_TRACE(c.text);
        // One host serves the whole table, so an error line left by an earlier row would otherwise
        // be counted against this one.
        host.clear_console();
        std::string error;
        auto box = host.create(c.text, &error);
        // A null refusal marks a text that must be made; otherwise it is the part of the message
        // to look for.
        if (c.refusal) {
            EXPECT_FALSE(box);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            EXPECT_TRUE(box) << error;
            for (const auto& line : host.console())
                EXPECT_FALSE(line.is_error) << line.text;
        }
    }
}

// Results are compared exactly, so each expected value is the one the field can hold. 0.1 is
// stored as a float32 and reads back as double(0.1f), not 0.1. 300 in a char field gives 127,
// where wrapping would give 300 - 256 = 44.
TEST_F(HostTest, AttributeSettingsGoThroughTypeAndClipFilter) {
    struct Case {
        const char* text;
        const char* attr;
        double expected;
    } cases[] = {
        {"vx.gendy1~ @ampdist 9", "ampdist", 6},     // clipped to the maximum
        {"vx.gendy1~ @ampdist -2", "ampdist", 0},    // clipped to the minimum
        {"vx.gendy1~ @ampdist 2.7", "ampdist", 2},   // a long field truncates
        {"vx.gendy1~ @minfreq 0", "minfreq", 1},     // minimum only
        {"vx.gendy1~ @minfreq 1e6", "minfreq", 1e6}, // no maximum
        {"vx.gendy1~ @ampscale 2", "ampscale", 1},
        {"vx.gendy1~ @adparam 5", "adparam", 5}, // no filter
        {"vx.gendy1~ 8 @knum 3", "knum", 3},
        {"vx.range~ @low 0.1", "low", double(0.1f)}, // a float32 field rounds
        {"vx.range~ @mode 2", "mode", 2},            // a char field
        {"vx.range~ @mode 300", "mode", 127},        // saturates rather than wraps
    };
    for (const Case& c : cases) {
        auto box = make(c.text);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->get_attr(c.attr), c.expected) << c.text;
    }
}

// The filter also applies after creation: 17 is stored as 6. An unknown name, or a symbol for a
// numeric attribute, makes set_attr return false.
TEST_F(HostTest, AttributeSettingsAfterCreation) {
    auto box = make("vx.gendy1~");
    std::string error;
    EXPECT_TRUE(box->set_attr("durdist", 17.0, &error)) << error;
    EXPECT_EQ(box->get_attr("durdist"), 6);
    EXPECT_FALSE(box->set_attr("nosuch", 1.0, &error));
    EXPECT_NE(error.find("no attribute nosuch"), std::string::npos);
    EXPECT_FALSE(box->set_attr("durdist", {Atom::of_symbol("x")}, &error));
    EXPECT_FALSE(box->get_attr("nosuch"));
}

TEST_F(HostTest, ClassInfoListsAttributesWithTheirEntries) {
    const vxhost::ClassInfo* c = host.load_class("vx.gendy1~");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->arg_type, vxhost::ArgType::list);
    ASSERT_EQ(c->attributes.size(), 9u);
    const char* names[] = {"ampdist", "durdist",  "adparam",  "ddparam", "minfreq",
                           "maxfreq", "ampscale", "durscale", "knum"};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(c->attributes[i].name, names[i]);
        EXPECT_EQ(c->attributes[i].order, std::to_string(i + 1));
    }
    for (const char* name : {"vx.range~", "vx.dust~", "vx.mantissamask~", "vx.whitenoise~"})
        ASSERT_TRUE(host.load_class(name)) << name;
    const vxhost::Attribute* mode = host.load_class("vx.range~")->attribute("mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->type, "char");
    EXPECT_EQ(mode->style, "onoff");
    EXPECT_EQ(mode->label, "mode");
    EXPECT_EQ(host.load_class("vx.dust~")->arg_type, vxhost::ArgType::optional_float);
    EXPECT_EQ(host.load_class("vx.mantissamask~")->arg_type, vxhost::ArgType::optional_long);
    EXPECT_EQ(host.load_class("vx.whitenoise~")->arg_type, vxhost::ArgType::none);
}

TEST_F(HostTest, NumberMessagesReachTheirInlet) {
    // The mask keeps no mantissa bit at precision 0 and all of them at 23.
    auto mask = make("vx.mantissamask~ 0");
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->inlets(), 2);
    // The flags say which signal inlets are connected. The second is left unconnected, so the
    // precision comes from the creation argument and the messages.
    mask->dsp({true, false});
    mask->input(0)[0] = 0.9f;
    mask->perform();
    // 0.9 is 1.8 times 2^-1. Without its mantissa bits only the power of two is left, which is
    // 0.5.
    EXPECT_EQ(mask->output()[0], 0.5f);
    std::string error;
    // An ignored number is still an accepted one: the call returns true and the next vector is
    // unchanged. Only an inlet that does not exist, such as 2 or -1 on a box with two inlets,
    // makes the call fail.
    EXPECT_TRUE(mask->send_int(23, 0, &error)) << error; // left inlet: ignored
    mask->perform();
    EXPECT_EQ(mask->output()[0], 0.5f);
    EXPECT_TRUE(mask->send_int(23, 1, &error)) << error;
    mask->perform();
    EXPECT_EQ(mask->output()[0], 0.9f);
    EXPECT_FALSE(mask->send_int(5, 2, &error));
    EXPECT_NE(error.find("no inlet 2"), std::string::npos);
    EXPECT_FALSE(mask->send_float(1.0, -1, &error));

    auto white = make("vx.whitenoise~");
    EXPECT_EQ(white->inlets(), 1);
    // A class that takes no numbers refuses a float with the same reason whether it is sent as a
    // number or as a message named "float".
    EXPECT_FALSE(white->send_float(1.0, 0, &error));
    EXPECT_NE(error.find("does not understand float"), std::string::npos);
    EXPECT_FALSE(white->send_message("float", {Atom::of_float(1.0)}, 0, &error));
    EXPECT_NE(error.find("does not understand float"), std::string::npos);
}

TEST_F(HostTest, IntGoesToTheFloatMethodOfAClassWithoutOne) {
    // vx.lfnoise0~ has a float method only: an int message sets its frequency.
    auto a = make("vx.lfnoise0~ 1000");
    auto b = make("vx.lfnoise0~ 1000");
    std::string error;
    EXPECT_TRUE(a->send_int(44100, 0, &error)) << error;
    EXPECT_TRUE(b->send_float(44100.0, 0, &error)) << error;
    a->dsp();
    b->dsp();
    // At a frequency of the sample rate every sample is a new value.
    a->perform();
    // The creation argument of 1000 is far below the sample rate, so two neighbouring samples that
    // differ show that the int message replaced it.
    EXPECT_NE(a->output()[0], a->output()[1]);
}

TEST_F(HostTest, ConsoleLinesCarryTheirSource) {
    // The callback keeps a reference to this vector, so it is declared before the box: locals are
    // destroyed in reverse order, and a line printed while the box is freed still finds it alive.
    std::vector<std::string> seen;
    host.on_console([&](const vxhost::ConsoleLine& l) { seen.push_back(l.text); });
    auto box = make("vx.gendy1~ 5");
    ASSERT_EQ(host.console().size(), 1u);
    // This refers to a line held by the host's console, so it is used only before clear_console.
    const auto& line = host.console()[0];
    EXPECT_EQ(line.class_name, "vx.gendy1~");
    EXPECT_EQ(line.source, box->object());
    EXPECT_FALSE(line.is_error);
    EXPECT_EQ(line.text, "number of cps: 5");
    EXPECT_EQ(seen, std::vector<std::string>{"number of cps: 5"});
    host.clear_console();
    EXPECT_TRUE(host.console().empty());
}

TEST_F(HostTest, FreeRoutineTakesTheBoxOutOfTheChain) {
    auto box = make("vx.whitenoise~");
    box->dsp();
    EXPECT_TRUE(box->dsp_registered());
    EXPECT_TRUE(box->perform());
    // The box is still registered in the chain here, so its free routine has to take it out.
    // Nothing can be asked of the box afterwards, which is why the checks come first.
    box.reset(); // runs z_dsp_free and releases the instance
}

TEST_F(HostTest, ReloadGivesFreshGlobalsWhileOldBoxesKeepWorking) {
    auto first = make("vx.whitenoise~");
    auto second = make("vx.whitenoise~");
    // The first two boxes stay alive across the reload and are run after it, so their code and
    // data must remain usable.
    ASSERT_TRUE(host.reload_class("vx.whitenoise~"));
    auto again = make("vx.whitenoise~");
    for (auto* b : {first.get(), second.get(), again.get()})
        b->dsp();
    first->perform();
    second->perform();
    again->perform();
    const std::vector<float> f(first->output(), first->output() + 64);
    const std::vector<float> s(second->output(), second->output() + 64);
    const std::vector<float> a(again->output(), again->output() + 64);
    // The first box after a load starts from the same globals each time, so its first vector
    // repeats that of the first box made before the reload. The second box was made from globals
    // already advanced by the first and therefore differs. Each box must run exactly once before
    // the comparison.
    EXPECT_EQ(a, f);
    EXPECT_NE(a, s);
}

TEST_F(HostTest, AvailableClassesComeFromTheSearchPath) {
    const auto names = host.available_classes();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "vx.whitenoise~"), names.end());
}

// A search directory that does not exist is no error when the host is built. It shows later, as a
// failed lookup and an empty class list.
TEST(HostSearchPath, AClassOutsideThePathIsNotFound) {
    vxhost::Host host({"/nonexistent-dir"});
    std::string error;
    EXPECT_FALSE(host.load_class("vx.whitenoise~", &error));
    EXPECT_NE(error.find("no such class"), std::string::npos);
    EXPECT_TRUE(host.available_classes().empty());
}

} // namespace

#include <cstdio>
#include <sstream>

namespace {

// What vx.probe~ has seen, as its "report" message writes it to the console:
// a name, then its values.
struct ProbeReport {
    std::vector<std::string> words;
    // Finds the first word equal to the name and returns the k-th word after it, counting from 0.
    // In "counts 1 0 1", ("counts", 2) gives "1". An unknown name fails the test and gives an
    // empty string.
    std::string operator()(const std::string& name, size_t k = 0) const {
        const auto at = std::find(words.begin(), words.end(), name);
        EXPECT_NE(at, words.end()) << name;
        // The distance to the end includes the name itself, so value k exists only if more than k
        // + 1 words remain. With the name as the last word and k = 0 the distance is 1, and the
        // result is empty.
        if (at == words.end() || size_t(words.end() - at) <= k + 1) return "";
        return *(at + 1 + std::ptrdiff_t(k));
    }
    // std::stod throws on an empty string, so a missing value ends the test with a failure rather
    // than reading as 0. It also accepts "nan", which the NaN check further down depends on.
    double number(const std::string& name, size_t k = 0) const {
        return std::stod((*this)(name, k));
    }
    // A float field, written with enough digits to come back exactly.
    float single(const std::string& name, size_t k = 0) const { return float(number(name, k)); }
};

// A pointer as the probe's report writes it.
std::string pointer_text(const void* p) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The host as vx.probe~ sees it.
class ProbeTest : public ::testing::Test {
  protected:
    // Asks the object to print its state, then splits the newest console line into words. The
    // result is a snapshot: after another dsp, perform or message it has to be taken again.
    ProbeReport report(vxhost::Box& box) {
        std::string error;
        EXPECT_TRUE(box.send_message("report", {}, 0, &error)) << error;
        ProbeReport r;
        // With no line to read, the empty report makes each later lookup fail by name instead of
        // reading past an empty console.
        if (host.console().empty()) return r;
        std::istringstream in(host.console().back().text);
        for (std::string w; in >> w;)
            r.words.push_back(w);
        return r;
    }

    // Two directories are searched, so the probe classes and the ordinary plug-ins can be used in
    // the same test.
    vxhost::Host host{{VX_TEST_PLUGIN_DIR, VX_PLUGIN_DIR}};
    std::unique_ptr<vxhost::Box> make(const std::string& text = "vx.probe~") {
        std::string error;
        auto box = host.create(text, &error);
        EXPECT_TRUE(box) << text << ": " << error;
        return box;
    }
    // Writes the float views of both inlets, not the 64-bit vectors. The tests call it after dsp
    // and before perform.
    static void fill(vxhost::Box& box, float in0, float in1) {
        std::fill(box.input(0), box.input(0) + box.vector_size(), in0);
        std::fill(box.input(1), box.input(1) + box.vector_size(), in1);
    }
};

TEST_F(ProbeTest, TheDefaultChainCallsDsp64AndPerform64) {
    // The rate and vector size are set before dsp, because the values handed to the object's dsp64
    // method are checked below.
    host.set_sample_rate(48000);
    host.set_vector_size(16);
    auto box = make();
    box->dsp({true, false});
    auto x = report(*box);
    EXPECT_EQ(box->chain(), 64);
    EXPECT_EQ(x("dsp64"), "1");
    EXPECT_EQ(x("dsp"), "0");
    EXPECT_EQ(x.number("samplerate"), 48000.0);
    EXPECT_EQ(x("maxvectorsize"), "16");
    // The first two counts follow the connection flags given to dsp: 1 for the connected inlet and
    // 0 for the other.
    EXPECT_EQ(x("counts", 0), "1");
    EXPECT_EQ(x("counts", 1), "0");
    EXPECT_EQ(x("counts", 2), "1");
    EXPECT_TRUE(box->dsp_registered());
    EXPECT_EQ(box->perform_list(), nullptr); // no 32-bit routine in this chain

    // 1 + 2^-30 is a double that no float holds: the float view rounds it.
    fill(*box, 1.0f, 0x1p-30f);
    ASSERT_TRUE(box->perform());
    // The earlier report was taken before the routine ran, so a new one is needed to see what
    // perform passed to it.
    x = report(*box);
    EXPECT_EQ(x("numins"), "2");
    EXPECT_EQ(x("numouts"), "1");
    EXPECT_EQ(x("frames"), "16");
    EXPECT_EQ(x("flags"), "5");
    EXPECT_EQ(x("userparam"), pointer_text(box->object()));
    // Equal addresses show that the routine works directly on the vectors the box exposes, not on
    // copies of them.
    EXPECT_EQ(x("outs64"), pointer_text(box->output64()));
    EXPECT_EQ(x("ins64", 1), pointer_text(box->input64(1)));
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(box->output64()[i], 1.0 + 0x1p-30) << i;
        ASSERT_EQ(box->output()[i], 1.0f) << i;
    }
}

TEST_F(ProbeTest, TheChainSwitchForcesTheDspMethod) {
    // The probe has both dsp methods and would run in the 64-bit chain by default, so the switch
    // alone decides here.
    host.set_chain(32);
    auto box = make();
    box->dsp({true, true});
    EXPECT_EQ(box->chain(), 32);
    EXPECT_EQ(report(*box)("dsp"), "1");
    EXPECT_EQ(report(*box)("dsp64"), "0");
    EXPECT_EQ(box->output64(), nullptr);
    ASSERT_EQ(box->perform_words().size(), 5u);
    fill(*box, 1.0f, 0x1p-30f);
    ASSERT_TRUE(box->perform());
    // Floats near 1 are 2^-23 apart, so adding 2^-30 in the 32-bit chain leaves exactly 1.
    EXPECT_EQ(box->output()[0], 1.0f);
    // The switch back takes effect at the next dsp call.
    host.set_chain(64);
    // A box already set up keeps its chain, and with it its vectors, until its own next dsp call.
    EXPECT_EQ(box->chain(), 32);
    box->dsp({true, true});
    EXPECT_EQ(box->chain(), 64);
    EXPECT_EQ(report(*box)("dsp64"), "1");
}

TEST_F(ProbeTest, AClassWithoutDsp64RunsInThe32BitChain) {
    auto box = make("vx.probe32~");
    box->dsp();
    EXPECT_EQ(box->chain(), 32);
    EXPECT_EQ(report(*box)("dsp"), "1");
    EXPECT_TRUE(box->perform());
}

TEST_F(ProbeTest, InPlaceTheOutletSharesTheLastSignalInlet) {
    host.set_in_place(true);
    for (int chain : {32, 64}) {
        host.set_chain(chain);
        auto box = make();
        box->dsp({true, true});
        EXPECT_TRUE(box->in_place());
        // One buffer serves as last inlet and outlet, so perform overwrites that inlet: 0.5 + 0.25
        // leaves 0.75 in it, and a connected inlet must be filled again before the next vector.
        EXPECT_EQ(box->output(), box->input(1)) << chain;
        fill(*box, 0.5f, 0.25f);
        ASSERT_TRUE(box->perform());
        EXPECT_EQ(box->output()[0], 0.75f) << chain;
        if (chain == 64) {
            const auto x = report(*box);
            EXPECT_EQ(x("outs64"), x("ins64", 1));
            EXPECT_EQ(box->output64(), box->input64(1));
        }
        // An unconnected last inlet reads zeros, not the last output.
        box->dsp({true, false});
        std::fill(box->input(0), box->input(0) + box->vector_size(), 0.5f);
        // Several vectors are needed to see the inlet being cleared each time. If the shared
        // buffer kept its last output, the results would grow as 0.5, 1.0, 1.5. The first inlet is
        // not shared, so filling it once is enough.
        for (int v = 0; v < 3; ++v) {
            ASSERT_TRUE(box->perform());
            ASSERT_EQ(box->output()[0], 0.5f) << chain << " vector " << v;
        }
    }
    // A class without signal inlets has nothing to share.
    std::string error;
    auto white = host.create("vx.whitenoise~", &error);
    ASSERT_TRUE(white) << error;
    white->dsp();
    EXPECT_FALSE(white->in_place());
}

TEST_F(ProbeTest, TheFloatViewsKeepWhatTheRoutineDoesNotWrite) {
    auto box = make();
    box->dsp({true, true});
    fill(*box, 1.0f, 1.0f);
    box->set_disabled(true);
    // The fill goes one sample beyond the vector, into the spare sample the buffer has there. 123
    // is a value the sum of two ones cannot give, so any write by the host shows.
    std::fill(box->output(), box->output() + box->vector_size() + 1, 123.0f);
    // perform still returns true for a disabled box, though the probe counts no run, and the host
    // must not copy stale 64-bit output over the float view.
    ASSERT_TRUE(box->perform());
    for (int i = 0; i <= box->vector_size(); ++i)
        ASSERT_EQ(box->output()[i], 123.0f) << i;
    EXPECT_EQ(report(*box)("performs"), "0");
    box->set_disabled(false);
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(box->output()[0], 2.0f);
    EXPECT_EQ(box->output()[box->vector_size()], 123.0f); // the spare sample
}

TEST_F(ProbeTest, PerformDirectUsesTheChainsOwnVectors) {
    auto box = make();
    box->dsp({true, true});
    // Written straight into the 64-bit vector, 0.1 keeps its double value and the sum is exactly
    // 1.1. Going through the float view would round it first.
    box->input64(0)[3] = 0.1; // not a float
    box->input64(1)[3] = 1.0;
    ASSERT_TRUE(box->perform_direct());
    EXPECT_EQ(box->output64()[3], 1.1);
    EXPECT_EQ(box->output()[3], 0.0f); // the float view is not touched
}

TEST_F(ProbeTest, NamedMessagesReachTheirMethods) {
    auto box = make();
    std::string error;
    EXPECT_TRUE(box->send_message("seed", {Atom::of_long(123)}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("seed"), "123");
    EXPECT_TRUE(box->send_message("seed", {Atom::of_float(-7.9)}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("seed"), "-7"); // a float truncates toward zero
    // This number needs more than 32 bits. Where t_atom_long is that narrow the largest value is
    // expected, and elsewhere the number itself.
    EXPECT_TRUE(box->send_message("seed", vxhost::parse_atoms("99999999999"), 0, &error));
    EXPECT_EQ(report(*box)("seed"),
              std::to_string(std::numeric_limits<t_atom_long>::max() < 99999999999
                                 ? std::numeric_limits<t_atom_long>::max()
                                 : t_atom_long(99999999999)));
    EXPECT_EQ(report(*box)("name"), "-");
    EXPECT_TRUE(box->send_message("name", {Atom::of_symbol("abc")}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("name"), "abc");
    EXPECT_TRUE(box->send_message("reset", {}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("resets"), "1");
    EXPECT_TRUE(box->send_message("values", vxhost::parse_atoms("1 2.5 x 3"), 0, &error));
    // Four atoms are counted, but the symbol adds nothing to the sum: 1 + 2.5 + 3 = 6.5.
    EXPECT_EQ(report(*box)("list", 0), "4");
    EXPECT_EQ(report(*box).number("list", 1), 6.5);
    EXPECT_TRUE(box->send_message("gain", {Atom::of_float(0.5)}, 0, &error)) << error;
    EXPECT_EQ(report(*box).number("gain"), 0.5); // an attribute, when no method has the name
    // A named message is accepted at the second inlet too. The 5 it leaves behind is the value the
    // refused messages below must not change.
    EXPECT_TRUE(box->send_message("seed", {Atom::of_long(5)}, 1, &error)) << error;

    struct Case {
        const char* name;
        const char* args;
        int inlet;
        const char* reason;
    } refused[] = {
        {"seed", "", 0, "takes 1 argument"},
        {"seed", "1 2", 0, "takes 1 argument"},
        {"seed", "abc", 0, "not a number"},
        {"name", "3", 0, "takes a symbol"},
        {"reset", "1", 0, "takes 0 arguments"},
        {"dsp", "", 0, "does not understand dsp"}, // private methods are the host's
        {"nosuch", "1", 0, "does not understand nosuch"},
        {"float", "", 0, "takes one number"},
        {"float", "x", 0, "takes one number"},
        {"seed", "1", 2, "no inlet 2"},
    };
    for (const Case& c : refused) {
        // Without this, a reason left by the previous row could satisfy the search when a refusal
        // sets no message.
        error.clear();
        EXPECT_FALSE(box->send_message(c.name, vxhost::parse_atoms(c.args), c.inlet, &error))
            << c.name << " " << c.args;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << " -> " << error;
    }
    // A refused message must have no effect: several rows aim at seed, and it still holds the 5
    // sent before the table.
    EXPECT_EQ(report(*box)("seed"), "5");
}

TEST_F(ProbeTest, NumberMessagesByName) {
    std::string error;
    auto mask = host.create("vx.mantissamask~ 0", &error);
    ASSERT_TRUE(mask) << error;
    // The chain is chosen when dsp is called, so switching after the box is made still counts.
    host.set_chain(32);
    mask->dsp({true, false});
    mask->input(0)[0] = 0.9f;
    EXPECT_TRUE(mask->send_message("int", {Atom::of_long(23)}, 1, &error)) << error;
    mask->perform();
    EXPECT_EQ(mask->output()[0], 0.9f);
    EXPECT_TRUE(mask->send_message("float", {Atom::of_float(0.5)}, 1, &error)) << error;
    mask->perform();
    // The match with the argument is a coincidence. The float 0.5 truncates to precision 0, which
    // cuts 0.9 down to its power of two, 0.5.
    EXPECT_EQ(mask->output()[0], 0.5f);
}

} // namespace

namespace {

TEST_F(ProbeTest, TheHostWritesItsHeaderAsTheHostLaysItOut) {
    auto box = make();
    // The header is the host's: it reads it at the start of the record.
    const auto* header = static_cast<const t_pxobject*>(box->object());
    EXPECT_EQ(header->z_count, 2); // z_dsp_setup
    EXPECT_NE(header->z_ob.o_messlist, nullptr);
    EXPECT_EQ(header->z_disabled, 0);
    box->set_disabled(true);
    long flag = 0;
    // Reads the flag from the raw bytes at its offset, so the check covers where the host writes
    // it and not just what the box says about itself.
    std::memcpy(&flag, static_cast<const char*>(box->object()) + offsetof(t_pxobject, z_disabled),
                sizeof flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(report(*box)("disabled"), "1"); // as the object sees it
    // The record the class declared, its first field right after the header.
    EXPECT_EQ(std::to_string(box->info().instance_size), report(*box)("size"));
    const vxhost::Attribute* gain = box->info().attribute("gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->offset, long(sizeof(t_pxobject)));
}

} // namespace

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Box text longer than the host's argument count (a short) would lose its
// settings when the count is narrowed: it is refused instead.
TEST_F(HostTest, BoxTextBeyondTheArgumentCountIsRefused) {
    // The class name is not counted as an argument, but "@low" and "5" are, so the total is zeros
    // + 2. The setting comes last, where a lost tail would show.
    auto text_with = [](int zeros) {
        std::string t = "vx.range~";
        for (int i = 0; i < zeros; ++i)
            t += " 0";
        return t + " @low 5";
    };
    auto box = make(text_with(32765)); // 32767 arguments
    ASSERT_TRUE(box);
    EXPECT_EQ(box->get_attr("low"), 5);
    std::string error;
    // One argument more makes 32768, which a 16-bit short would turn into -32768.
    EXPECT_FALSE(host.create(text_with(32766), &error)); // 32768 arguments
    EXPECT_NE(error.find("at most 32767 arguments"), std::string::npos) << error;
}

// Every path by which a number reaches an object gives a number beyond the
// float range as the largest float of its sign.
TEST_F(ProbeTest, NumbersBeyondTheFloatRangeSaturate) {
    constexpr float big = std::numeric_limits<float>::max();
    EXPECT_EQ(vxhost::parse_atom("1e999").number(), double(big));
    EXPECT_EQ(vxhost::parse_atom("-1e39").number(), -double(big));
    // Just below the limit the double is kept as parsed and not rounded to a float, and a number
    // too small for a double becomes 0 rather than an error.
    EXPECT_EQ(vxhost::parse_atom("3.4028234e38").number(), 3.4028234e38); // in range
    EXPECT_EQ(vxhost::parse_atom("1e-999").number(), 0.0);

    auto box = make("vx.probe~ @gain 1e39");
    ASSERT_TRUE(box);
    EXPECT_EQ(report(*box).single("gain"), big);
    std::string error;
    // The sign changes from one call to the next, so a call that left the old value in place would
    // fail.
    ASSERT_TRUE(box->set_attr("gain", -1e300, &error)) << error;
    EXPECT_EQ(report(*box).single("gain"), -big);
    ASSERT_TRUE(box->set_attr("gain", {Atom::of_float(1e300)}, &error)) << error;
    EXPECT_EQ(report(*box).single("gain"), big);
    ASSERT_TRUE(box->send_float(1e300, 0, &error)) << error;
    EXPECT_EQ(report(*box).single("number"), big);
    ASSERT_TRUE(box->send_message("float", {Atom::of_float(-1e300)}, 0, &error)) << error;
    EXPECT_EQ(report(*box).single("number"), -big);
    ASSERT_TRUE(box->send_message("scale", {Atom::of_float(1e300)}, 0, &error)) << error;
    EXPECT_EQ(report(*box).single("scale"), big);
    ASSERT_TRUE(box->send_message("values", {Atom::of_float(1e300)}, 0, &error)) << error;
    // The list has a single atom, so its sum is the saturated value itself.
    EXPECT_EQ(report(*box).number("list", 1), double(big));
    // A long argument saturates at the limit of its own type, not at that of a float.
    ASSERT_TRUE(box->send_message("seed", {Atom::of_float(1e300)}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("seed"), std::to_string(std::numeric_limits<t_atom_long>::max()));
    // NaN is not beyond the range: it reaches the object as it is.
    ASSERT_TRUE(box->send_float(std::nan(""), 0, &error)) << error;
    EXPECT_TRUE(std::isnan(report(*box).number("number")));
}

// A word of a lone sign must not be read past its end.
TEST(BoxText, ALoneSignIsReadNoFurtherThanItsEnd) {
#if defined(__unix__)
    // The word ends at a page that cannot be read.
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is then closed to all access, so reading even one byte
    // past the end of the first stops the program.
    void* p =
        mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    char* guard = static_cast<char*>(p) + page;
    ASSERT_EQ(mprotect(guard, size_t(page), PROT_NONE), 0);
    for (const char* sign : {"-", "+"}) {
        guard[-1] = sign[0];
        // The view covers just the last readable byte and has no terminating zero behind it, so
        // the parser must go by the length it is given.
        const Atom a = vxhost::parse_atom(std::string_view(guard - 1, 1));
        EXPECT_EQ(a.kind, Atom::Symbol);
        EXPECT_EQ(a.s, sign);
    }
    munmap(p, size_t(2 * page));
#else
    GTEST_SKIP() << "needs a guard page";
#endif
}

// A box may outlive its host: the host frees it when it stops, and the box's
// own destructor then has nothing left to do.
TEST(HostLifetime, ABoxMayOutliveItsHost) {
    // Held by pointer so that it can be destroyed first; as a plain local or a fixture member it
    // would outlive the box.
    auto host = std::make_unique<vxhost::Host>();
    std::string error;
    auto box = host->create("vx.gendy1~ 4", &error); // owns arrays of its own
    ASSERT_TRUE(box) << error;
    // The box is set up and run, so it is part of the chain when the host goes away.
    box->dsp();
    ASSERT_TRUE(box->perform());
    host.reset();
    // The instance was already freed with the host, so this must release the box without freeing
    // the instance a second time.
    box.reset();
    vxhost::Host again; // and a new host starts cleanly
    EXPECT_TRUE(again.create("vx.gendy1~ 4", &error)) << error;
}

// An allocation the system refuses makes object_alloc return null.
#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces AddressSanitizer by a macro and Clang through __has_feature. The test is nested
// because a compiler without __has_feature could not parse the call, even behind an && in the same
// condition.
#define VX_ASAN 1
#endif
#endif

TEST_F(HostTest, ObjectAllocOfAnImpossibleSizeIsNull) {
    // With a 32-bit long the largest size is about 2 GiB, which a system may well grant.
    if (sizeof(long) < 8) GTEST_SKIP() << "needs a long that can ask for more than there is";
#ifdef VX_ASAN
    GTEST_SKIP() << "AddressSanitizer stops an impossible allocation itself";
#endif
    // Registering the class only records the size; the memory is asked for in object_alloc, so
    // class_new must still succeed.
    t_class* c = class_new("vx.huge~", nullptr, nullptr, std::numeric_limits<long>::max(), nullptr,
                           TYPE_END);
    ASSERT_TRUE(c);
    EXPECT_EQ(object_alloc(c), nullptr);
}

// Error lines quote user text with its control characters escaped.
TEST_F(HostTest, ErrorLinesEscapeControlCharacters) {
    struct Case {
        std::string text;
        const char* escaped;
    } cases[] = {
        {"vx.no\x1b[2Jsuch~", "vx.no\\x1b[2Jsuch~"},
        {"@a\x07 vx.range~", "@a\\x07"},
        {"12\nvx.range~", "12\\nvx.range~"},
        {"vx.range~ @lo\x7fw 1", "lo\\x7fw"},
        {"vx.range~ @low \x01", "\\x01"},
    };
    auto clean = [](const std::string& s) {
        return std::none_of(s.begin(), s.end(), [](char ch) {
            // The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as control
            // characters where char is signed and they would be negative.
            return (static_cast<unsigned char>(ch) < 0x20) || ch == 0x7f;
        });
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host.create(c.text, &error));
        EXPECT_TRUE(clean(error)) << error;
        EXPECT_NE(error.find(c.escaped), std::string::npos) << error;
    }
    auto box = make("vx.range~");
    std::string error;
    // Messages and attribute settings quote the name in errors of their own, so they are checked
    // apart from creation. Tab and carriage return take the short forms \t and \r.
    EXPECT_FALSE(box->send_message("go\ton", {}, 0, &error));
    EXPECT_NE(error.find("go\\ton"), std::string::npos) << error;
    EXPECT_FALSE(box->set_attr("x\ry", 1.0, &error));
    EXPECT_NE(error.find("x\\ry"), std::string::npos) << error;
}

} // namespace

namespace {

// Every attribute lookup agrees: the first declaration of a name is the
// attribute, its filter included, at creation, afterwards and when read.
TEST_F(ProbeTest, OneAttributeLookupTheFirstDeclarationWins) {
    // The probe declares twin twice, and its report gives the two fields in turn. The 3 is clipped
    // to 1 in the first field, and the second keeps its 0.
    auto box = make("vx.probe~ @twin 3");
    ASSERT_TRUE(box);
    EXPECT_EQ(report(*box)("twin", 0), "1"); // the clip filter went to the first, too
    EXPECT_EQ(report(*box)("twin", 1), "0");
    std::string error;
    ASSERT_TRUE(box->set_attr("twin", -2.0, &error)) << error;
    EXPECT_EQ(report(*box)("twin", 0), "0");
    // No method is called twin, so the message falls through to the attribute and must find the
    // same field.
    ASSERT_TRUE(box->send_message("twin", {Atom::of_float(0.5)}, 0, &error)) << error;
    EXPECT_EQ(report(*box)("twin", 0), "0.5");
    EXPECT_EQ(report(*box)("twin", 1), "0");
    EXPECT_EQ(box->get_attr("twin"), 0.5);
}

} // namespace

namespace {

TEST_F(ProbeTest, RegisteredMethodsAreTheClassesOwnRoutines) {
    auto box = make();
    // The pointer goes through a plain void function type, which avoids compiler warnings about
    // casting between unlike signatures. It must be cast to the routine's true type before the
    // call.
    auto seed = reinterpret_cast<void (*)(void*, t_atom_long)>(
        reinterpret_cast<void (*)()>(box->registered_method("seed")));
    ASSERT_TRUE(seed);
    // This bypasses the host, so arguments are neither checked nor converted, and the routine
    // takes the object itself rather than the box.
    seed(box->object(), 42);
    EXPECT_EQ(report(*box)("seed"), "42");
    EXPECT_EQ(box->registered_method("nosuch"), nullptr);
}

} // namespace

namespace {

// Attribute stores as the host makes them: a "long" fills the target's C
// long (8 bytes on macOS and Linux, 4 on Windows and wasm32), a "float32" a
// float and a "char" one byte, and nothing on either side of the field.
TEST_F(ProbeTest, EachAttributeTypeFillsItsFieldAndNothingBeyond) {
    const bool wide = sizeof(long) == 8;
    const struct {
        const char* attr;
        Atom value;
        double read_back;
    } cases[] = {
        {"l", Atom::of_long(7), 7},
        {"l", Atom::of_long(-1), -1},
        {"l", Atom::of_long(5000000000), wide ? 5000000000.0 : 2147483647.0},
        {"l", Atom::of_long(-5000000000), wide ? -5000000000.0 : -2147483648.0},
        {"l", Atom::of_float(2.9), 2},
        {"l", Atom::of_float(-1e30), wide ? -9223372036854775808.0 : -2147483648.0},
        {"f", Atom::of_float(-1.5), -1.5},
        {"f", Atom::of_long(-1), -1},
        {"f", Atom::of_float(1e30), double(1e30f)},
        {"c", Atom::of_long(65), 65},
        {"c", Atom::of_long(-1), -1},
        {"c", Atom::of_long(300), 127},
        {"c", Atom::of_long(-300), -128},
    };
    auto box = make("vx.attrfields~");
    ASSERT_TRUE(box);
    ASSERT_TRUE(report(*box).words.size() == 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attr << " " << c.value.number());
        std::string error;
        ASSERT_TRUE(box->set_attr(c.attr, {c.value}, &error)) << error;
        EXPECT_EQ(box->get_attr(c.attr), c.read_back);
        const auto r = report(*box);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(r("long", k), "1") << "a guard of the long field, side " << k;
            EXPECT_EQ(r("float", k), "1") << "a guard of the float field, side " << k;
            EXPECT_EQ(r("char", k), "1") << "a guard of the char field, side " << k;
        }
    }
}

// For every attribute of every class: a write to it changes what it reads
// back and no other attribute. Every attribute starts at a value of its own
// (nonzero, within its filter), so that a store spilling into a neighbour,
// or a read that takes in a neighbour, shows.
TEST(AttributeStore, AWriteChangesItsOwnAttributeOnly) {
    vxhost::Host host;
    int attributes = 0;
    for (const std::string& name : host.available_classes()) {
        const vxhost::ClassInfo* info = host.load_class(name);
        ASSERT_TRUE(info) << name;
        if (info->attributes.empty()) continue;
        const auto& attrs = info->attributes;
        // A start value of its own for attribute k, and a written value unlike it.
        auto start = [&](size_t k) {
            const vxhost::Attribute& a = attrs[k];
            if (a.use_min && a.use_max) return a.type == "long" ? a.min + 1 : (a.min + a.max) / 4;
            return (a.use_min ? a.min : 0) + 2 + double(k);
        };
        auto written = [&](size_t k) {
            const vxhost::Attribute& a = attrs[k];
            if (a.use_max) return a.max;
            if (a.use_min) return a.min + 1000;
            return a.type == "float32" ? -1.5 : -1.0; // -1: every bit of an integer set
        };
        for (size_t target = 0; target < attrs.size(); ++target) {
            SCOPED_TRACE(name + " @" + attrs[target].name);
            std::string error;
            auto box = host.create(name, &error);
            ASSERT_TRUE(box) << error;
            for (size_t k = 0; k < attrs.size(); ++k)
                ASSERT_TRUE(box->set_attr(attrs[k].name, start(k), &error)) << error;
            ASSERT_TRUE(box->set_attr(attrs[target].name, written(target), &error)) << error;
            for (size_t k = 0; k < attrs.size(); ++k) {
                const double expected = k == target ? written(k) : start(k);
                EXPECT_EQ(box->get_attr(attrs[k].name), float(expected)) << "@" << attrs[k].name;
            }
        }
        attributes += int(attrs.size());
    }
    EXPECT_GE(attributes, 38); // gendy1 9, gendy2 11, gendy3 8, weaklynonlinear 10, range 3
}

// Creation arguments by type code: a default long (vx.mantissamask~) is 0
// when the box gives none; a plain long has no default, and a box without it
// is refused, as the host may refuse it.
TEST_F(ProbeTest, APlainLongArgumentMustBeGivenADefaultLongNeedNot) {
    auto given = make("vx.longarg~ 5");
    ASSERT_TRUE(given);
    ASSERT_FALSE(host.console().empty());
    EXPECT_EQ(host.console().back().text, "argument 5");
    std::string error;
    EXPECT_FALSE(host.create("vx.longarg~", &error));
    EXPECT_EQ(error, "vx.longarg~: needs a number argument");
    auto mask = make("vx.mantissamask~");
    ASSERT_TRUE(mask);
    mask->dsp({true});
    mask->input(0)[0] = 1.75f; // 1.11 in binary: no mantissa bit is kept at precision 0
    ASSERT_TRUE(mask->perform());
    EXPECT_EQ(mask->output()[0], 1.0f);
}

} // namespace
