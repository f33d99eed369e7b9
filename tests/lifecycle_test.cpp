// Conventions every class follows, checked on every plug-in that is built:
// the export, the disabled flag, empty vectors, assist requests, failed
// allocations and the position a perform routine returns.
#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> built_classes() {
    vxhost::Host host;
    return host.available_classes();
}

// Classes whose generator is seeded from the library's instance seed stream.
const std::set<std::string> stream_seeded = {"vx.whitenoise~",  "vx.clipnoise~", "vx.brownnoise~",
                                             "vx.pinknoise~",   "vx.graynoise~", "vx.lfnoise0~",
                                             "vx.lfclipnoise~", "vx.lfnoise1~",  "vx.lfnoise2~",
                                             "vx.dust~",        "vx.dust2~"};

class EveryClass : public ::testing::TestWithParam<std::string> {
  protected:
    vxhost::Host host;

    std::unique_ptr<vxhost::Box> make(const std::string& text) {
        std::string error;
        auto box = host.create(text, &error);
        EXPECT_TRUE(box) << error;
        return box;
    }

    // Runs a few vectors with every inlet connected to a lively signal.
    static void warm_up(vxhost::Box& box) {
        std::vector<bool> all(size_t(box.signal_inlets()), true);
        box.dsp(all);
        for (int k = 0; k < box.signal_inlets(); ++k)
            for (int i = 0; i < box.vector_size(); ++i)
                box.input(k)[i] = 0.25f + 0.001f * float(i);
        for (int v = 0; v < 4; ++v)
            ASSERT_TRUE(box.perform());
    }

    std::vector<unsigned char> record_bytes(const vxhost::Box& box) {
        const auto* p = static_cast<const unsigned char*>(box.object());
        return {p, p + box.info().instance_size};
    }
};

TEST(Plugins, EveryClassIsBuilt) {
    const auto classes = built_classes();
    EXPECT_GE(classes.size(), 2u);
    EXPECT_TRUE(std::find(classes.begin(), classes.end(), "vx.whitenoise~") != classes.end());
}

TEST_P(EveryClass, ExportsMainAndNothingElse) {
    const std::string path = std::string(VX_PLUGIN_DIR) + "/" + GetParam() + ".mxe";
    const std::string cmd = "nm -D --defined-only '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        symbols.push_back(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(symbols, std::vector<std::string>{"main"});
}

TEST_P(EveryClass, RegistersASignalClassWithDspAndAssist) {
    std::string error;
    const vxhost::ClassInfo* c = host.load_class(GetParam(), &error);
    ASSERT_TRUE(c) << error;
    EXPECT_TRUE(c->signal_class);
    EXPECT_TRUE(c->registered);
    ASSERT_GE(c->methods.size(), 2u);
    EXPECT_EQ(c->methods[0], "dsp");
    EXPECT_EQ(c->methods[1], "assist");
}

TEST_P(EveryClass, DisabledPerformTouchesNothing) {
    auto box = make(GetParam());
    warm_up(*box);
    box->set_disabled(true);
    std::fill(box->output(), box->output() + box->vector_size(), 123.0f);
    const auto before = record_bytes(*box);
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(record_bytes(*box), before);
    for (int i = 0; i < box->vector_size(); ++i)
        ASSERT_EQ(box->output()[i], 123.0f);
    // Enabled again it computes.
    box->set_disabled(false);
    ASSERT_TRUE(box->perform());
}

TEST_P(EveryClass, EmptyVectorWritesNoSample) {
    host.set_vector_size(0);
    auto box = make(GetParam());
    std::vector<bool> all(size_t(box->signal_inlets()), true);
    box->dsp(all);
    box->output()[0] = 123.0f; // the spare sample past the end
    for (int v = 0; v < 3; ++v)
        ASSERT_TRUE(box->perform());
    EXPECT_EQ(box->output()[0], 123.0f);
}

TEST_P(EveryClass, NoSampleWrittenPastTheVector) {
    auto box = make(GetParam());
    warm_up(*box);
    box->output()[box->vector_size()] = 123.0f;
    for (int v = 0; v < 8; ++v)
        ASSERT_TRUE(box->perform());
    EXPECT_EQ(box->output()[box->vector_size()], 123.0f);
}

TEST_P(EveryClass, AssistOfAnyOtherKindIsTheOutletText) {
    auto box = make(GetParam());
    const std::string outlet = box->assist(ASSIST_OUTLET, 0, "untouched");
    EXPECT_NE(outlet, "untouched");
    EXPECT_FALSE(outlet.empty());
    EXPECT_EQ(box->assist(ASSIST_OUTLET, 5, "untouched"), outlet);
    EXPECT_EQ(box->assist(0, 0, "untouched"), outlet);
    EXPECT_EQ(box->assist(7, 1, "untouched"), outlet);
    // Every inlet that takes messages has a text; none holds a percent sign.
    for (int k = 0; k < box->inlets(); ++k) {
        const std::string t = box->assist(ASSIST_INLET, k, "untouched");
        EXPECT_NE(t, "untouched") << "inlet " << k;
        EXPECT_EQ(t.find('%'), std::string::npos);
    }
}

TEST(Assist, AnInletIndexWithoutATextLeavesTheBufferUntouched) {
    vxhost::Host host;
    struct Case {
        const char* cls;
        const char* left;
        const char* right;
    } cases[] = {
        {"vx.logistic~", "(signal/float) chaos param", "(signal/float) freq"},
        {"vx.mantissamask~ 8", "(signal) signal to mask", "(float/int) bit precision"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto box = host.create(c.cls, &error);
        ASSERT_TRUE(box) << error;
        EXPECT_EQ(box->assist(ASSIST_INLET, 0, "untouched"), c.left);
        EXPECT_EQ(box->assist(ASSIST_INLET, 1, "untouched"), c.right);
        for (long index : {2L, 3L, -1L, 1000L})
            EXPECT_EQ(box->assist(ASSIST_INLET, index, "untouched"), "untouched") << c.cls << index;
    }
}

TEST_P(EveryClass, FailedAllocationReturnsNullSilently) {
    ASSERT_TRUE(host.load_class(GetParam()));
    host.clear_console();
    host.fail_next_alloc();
    std::string error;
    EXPECT_FALSE(host.create(GetParam(), &error));
    EXPECT_TRUE(host.console().empty());
    // The host is fine afterwards.
    EXPECT_TRUE(make(GetParam()));
}

using StreamSeeded = EveryClass;

TEST_P(StreamSeeded, FailedAllocationConsumesNoSeed) {
    // Dense enough that impulses show in every vector.
    const std::string text =
        GetParam().rfind("vx.dust", 0) == 0 ? GetParam() + " 20000" : GetParam();
    auto output_of_next = [&]() {
        auto box = make(text);
        box->dsp();
        box->perform();
        box->perform();
        return std::vector<float>(box->output(), box->output() + box->vector_size());
    };
    ASSERT_TRUE(host.reload_class(GetParam()));
    const auto first = output_of_next();
    ASSERT_TRUE(host.reload_class(GetParam()));
    host.fail_next_alloc();
    EXPECT_FALSE(host.create(GetParam()));
    EXPECT_EQ(output_of_next(), first);
    EXPECT_NE(output_of_next(), first); // the second instance has the next seed
}

std::string short_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param.substr(3);
    n.pop_back();
    return n;
}

std::vector<std::string> built_stream_seeded() {
    std::vector<std::string> out;
    for (const auto& c : built_classes())
        if (stream_seeded.count(c)) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Plugins, EveryClass, ::testing::ValuesIn(built_classes()), short_name);
INSTANTIATE_TEST_SUITE_P(Plugins, StreamSeeded, ::testing::ValuesIn(built_stream_seeded()),
                         short_name);

} // namespace
