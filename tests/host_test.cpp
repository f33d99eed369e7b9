// The stand-in host: box text, creation arguments, attributes, messages,
// console capture and plug-in loading.
#include "host/host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vxhost::Atom;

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
        if (c.kind != Atom::Symbol)
            EXPECT_EQ(a.number(), c.value) << c.word;
        else
            EXPECT_EQ(a.s, c.word);
    }
    EXPECT_EQ(vxhost::parse_atoms("  vx.dust~   50 \t 2.5 ").size(), 3u);
}

class HostTest : public ::testing::Test {
  protected:
    vxhost::Host host;
    std::unique_ptr<vxhost::Box> make(const std::string& text) {
        std::string error;
        auto box = host.create(text, &error);
        EXPECT_TRUE(box) << text << ": " << error;
        return box;
    }
};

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
        {"vx.range~ @nope 1", "no attribute nope"},
        {"vx.range~ @low", "takes one value"},
        {"vx.range~ @low 1 2", "takes one value"},
        {"vx.range~ @low abc", "not a number"},
        {"vx.dust~ abc", "not a number"},
        {"vx.dust~ @density 3", "no attribute"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host.create(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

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
    EXPECT_EQ(host.load_class("vx.mantissamask~")->arg_type, vxhost::ArgType::long_int);
    EXPECT_EQ(host.load_class("vx.whitenoise~")->arg_type, vxhost::ArgType::none);
}

TEST_F(HostTest, NumberMessagesReachTheirInlet) {
    // The mask keeps no mantissa bit at precision 0 and all of them at 23.
    auto mask = make("vx.mantissamask~ 0");
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->inlets(), 2);
    mask->dsp({true, false});
    mask->input(0)[0] = 0.9f;
    mask->perform();
    EXPECT_EQ(mask->output()[0], 0.5f);
    std::string error;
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
    EXPECT_FALSE(white->send_float(1.0, 0, &error));
    EXPECT_NE(error.find("does not understand"), std::string::npos);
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
    EXPECT_NE(a->output()[0], a->output()[1]);
}

TEST_F(HostTest, ConsoleLinesCarryTheirSource) {
    std::vector<std::string> seen;
    host.on_console([&](const vxhost::ConsoleLine& l) { seen.push_back(l.text); });
    auto box = make("vx.gendy1~ 5");
    ASSERT_EQ(host.console().size(), 1u);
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
    box.reset(); // runs z_dsp_free and releases the instance
}

TEST_F(HostTest, ReloadGivesFreshGlobalsWhileOldBoxesKeepWorking) {
    auto first = make("vx.whitenoise~");
    auto second = make("vx.whitenoise~");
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
    EXPECT_EQ(a, f);
    EXPECT_NE(a, s);
}

TEST_F(HostTest, AvailableClassesComeFromTheSearchPath) {
    const auto names = host.available_classes();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "vx.whitenoise~"), names.end());
}

TEST(HostSearchPath, AClassOutsideThePathIsNotFound) {
    vxhost::Host host({"/nonexistent-dir"});
    std::string error;
    EXPECT_FALSE(host.load_class("vx.whitenoise~", &error));
    EXPECT_NE(error.find("no such class"), std::string::npos);
    EXPECT_TRUE(host.available_classes().empty());
}

} // namespace
