// Conventions every class follows, checked on every plug-in that is built:
// the export, the disabled flag, empty vectors, assist requests, failed
// allocations, the position a perform routine returns, and the same samples
// from both signal chains, in place or not.
#include "host/host.h"
#include "vx_built_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The classes the build makes, as CMake lists them.
std::vector<std::string> built_classes() {
    return {std::begin(vx_built_classes), std::end(vx_built_classes)};
}

// The record after the host header.
std::vector<unsigned char> own_fields(const vxhost::Box& box) {
    const auto* p = static_cast<const unsigned char*>(box.object());
    return {p + sizeof(t_pxobject), p + box.info().instance_size};
}

// Classes whose generator is seeded from the library's instance seed stream:
// after a fresh load the first two instances differ, and another fresh load
// gives the first again. (A generator seeded otherwise, or a record holding
// pointers of its own, differs after the second load.)
std::vector<std::string> built_stream_seeded() {
    vxhost::Host host;
    std::vector<std::string> out;
    for (const std::string& c : built_classes()) {
        if (!host.reload_class(c)) continue;
        auto a = host.create(c), b = host.create(c);
        if (!host.reload_class(c)) continue;
        auto again = host.create(c);
        if (a && b && again && own_fields(*a) != own_fields(*b) &&
            own_fields(*a) == own_fields(*again))
            out.push_back(c);
    }
    return out;
}

// The four ways the host may build a chain.
struct ChainSetting {
    int bits;
    bool in_place;
};
const ChainSetting chain_settings[] = {{32, false}, {64, false}, {32, true}, {64, true}};

std::string describe(const ChainSetting& s) {
    return std::to_string(s.bits) + "-bit chain" + (s.in_place ? ", in place" : "");
}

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

    void use(const ChainSetting& s) {
        host.set_chain(s.bits);
        host.set_in_place(s.in_place);
    }
};

TEST(Plugins, EveryClassIsBuilt) {
    // Every class CMake declares is in the plug-in directory, and nothing else.
    vxhost::Host host({VX_PLUGIN_DIR});
    EXPECT_EQ(host.available_classes(), built_classes());
}

TEST_P(EveryClass, ExportsItsEntryPointsAndNothingElse) {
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
    EXPECT_EQ(symbols, (std::vector<std::string>{"ext_main", "main"}));
}

TEST_P(EveryClass, LoadsThroughEitherEntryPointAndRegistersOnce) {
    // Each way loads a fresh copy of the plug-in; the host refuses a plug-in
    // that registers its class more than once. Every way gives a working class.
    const std::vector<std::vector<std::string>> ways = {
        {"ext_main"},         {"main"},         {"main", "ext_main"},
        {"ext_main", "main"}, {"main", "main"}, {"ext_main", "ext_main"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.front() + (way.size() > 1 ? " then " + way.back() : ""));
        host.set_entry_points(way);
        std::string error;
        ASSERT_TRUE(host.reload_class(GetParam(), &error)) << error;
        auto box = make(GetParam());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->info().name, GetParam());
        box->dsp(std::vector<bool>(size_t(box->signal_inlets()), false));
        ASSERT_TRUE(box->perform());
    }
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
    for (const ChainSetting& s : chain_settings) {
        SCOPED_TRACE(describe(s));
        use(s);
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
}

TEST_P(EveryClass, EmptyVectorWritesNoSample) {
    host.set_vector_size(0);
    for (const ChainSetting& s : chain_settings) {
        SCOPED_TRACE(describe(s));
        use(s);
        auto box = make(GetParam());
        std::vector<bool> all(size_t(box->signal_inlets()), true);
        box->dsp(all);
        box->output()[0] = 123.0f; // the spare sample past the end
        for (int v = 0; v < 3; ++v)
            ASSERT_TRUE(box->perform());
        EXPECT_EQ(box->output()[0], 123.0f);
    }
}

TEST_P(EveryClass, NoSampleWrittenPastTheVector) {
    for (const ChainSetting& s : chain_settings) {
        SCOPED_TRACE(describe(s));
        use(s);
        auto box = make(GetParam());
        warm_up(*box);
        box->output()[box->vector_size()] = 123.0f;
        for (int v = 0; v < 8; ++v)
            ASSERT_TRUE(box->perform());
        EXPECT_EQ(box->output()[box->vector_size()], 123.0f);
    }
}

// Renders a fresh instance (its library loaded afresh and rand restarted, so
// that every render starts alike) over `vectors` vectors, every inlet
// connected or none. Connected inlets get inputs that vary from sample to
// sample and change magnitude from vector to vector, so that every class
// meets values it reacts to (a chaos parameter near 3.7, a frequency of
// thousands of Hz, a signal within [-1, 1]). In the 64-bit chain the samples
// are the chain's doubles.
std::vector<double> render(vxhost::Host& host, const std::string& cls, bool connected,
                           int vectors) {
    std::vector<double> out;
    std::string error;
    if (!host.reload_class(cls, &error)) {
        ADD_FAILURE() << error;
        return out;
    }
    std::srand(1);
    auto box = host.create(cls, &error);
    if (!box) {
        ADD_FAILURE() << error;
        return out;
    }
    box->dsp(std::vector<bool>(size_t(box->signal_inlets()), connected));
    const int n = box->vector_size();
    const float levels[] = {0.37f, 3.7f, 440.0f, 5000.0f, -0.5f};
    for (int v = 0; v < vectors; ++v) {
        for (int k = 0; connected && k < box->signal_inlets(); ++k)
            for (int i = 0; i < n; ++i)
                box->input(k)[i] =
                    levels[(v + 2 * k) % 5] * (1.0f + 0.01f * float((i * 7 + v * 3) % 23));
        if (!box->perform()) {
            ADD_FAILURE() << "no perform routine";
            return out;
        }
        for (int i = 0; i < n; ++i)
            out.push_back(box->chain() == 64 ? box->output64()[i] : double(box->output()[i]));
    }
    return out;
}

// Bit patterns, so that NaN compares with NaN and 0 with -0 differs.
std::vector<uint64_t> bits_of(const std::vector<double>& v) {
    std::vector<uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

TEST_P(EveryClass, BothChainsGiveTheSameSamples) {
    ASSERT_TRUE(host.load_class(GetParam()));
    if (!host.load_class(GetParam())->has_method("dsp64"))
        GTEST_SKIP() << GetParam() << " has no dsp64 method yet: only its 32-bit chain runs";
    for (int n : {64, 17, 1}) {
        host.set_vector_size(n);
        for (bool in_place : {false, true})
            for (bool connected : {true, false}) {
                SCOPED_TRACE("vector size " + std::to_string(n) + (in_place ? ", in place" : "") +
                             (connected ? ", inlets connected" : ", inlets unconnected"));
                host.set_in_place(in_place);
                host.set_chain(32);
                const auto samples32 = render(host, GetParam(), connected, 12);
                host.set_chain(64);
                const auto samples64 = render(host, GetParam(), connected, 12);
                ASSERT_EQ(samples32.size(), size_t(12 * n));
                EXPECT_EQ(bits_of(samples64), bits_of(samples32));
            }
    }
}

TEST_P(EveryClass, InPlaceGivesTheSameSamples) {
    for (const int bits : {32, 64})
        for (bool connected : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit chain" +
                         (connected ? ", inlets connected" : ", inlets unconnected"));
            host.set_chain(bits);
            host.set_in_place(false);
            const auto apart = render(host, GetParam(), connected, 12);
            host.set_in_place(true);
            const auto shared = render(host, GetParam(), connected, 12);
            EXPECT_EQ(bits_of(shared), bits_of(apart));
        }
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

INSTANTIATE_TEST_SUITE_P(Plugins, EveryClass, ::testing::ValuesIn(built_classes()), short_name);
INSTANTIATE_TEST_SUITE_P(Plugins, StreamSeeded, ::testing::ValuesIn(built_stream_seeded()),
                         short_name);

} // namespace
