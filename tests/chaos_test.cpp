// vx.logistic~, vx.crackle~ and vx.weaklynonlinear~ loaded from their
// plug-ins. Expected bit patterns were worked out independently of the
// objects, step by step in float and double as each map defines them.
#include "chaos/chaos.h"
#include "fixture.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vxtest::perform_sharing;
using vxtest::run;

class Chaos : public ::testing::Test {
  protected:
    void SetUp() override {
        host.set_sample_rate(44100);
        host.set_vector_size(64);
    }
    std::unique_ptr<vxhost::Box> make(const std::string& text) {
        std::string err;
        auto b = host.create(text, &err);
        EXPECT_TRUE(b) << text << ": " << err;
        return b;
    }
    vxhost::Host host;
};

// Shared conventions, one row per class.

struct ClassCase {
    const char* text;
    int signal_inlets;
    std::vector<std::string> methods;
};

const ClassCase class_cases[] = {
    {"vx.logistic~", 2, {"dsp", "assist", "dsp64", "float", "int"}},
    {"vx.crackle~", 1, {"dsp", "assist", "dsp64", "float", "int"}},
    {"vx.weaklynonlinear~", 1, {"dsp", "assist", "dsp64"}},
};

TEST_F(Chaos, RegistersSignalClassesWithTheirMethods) {
    for (const auto& c : class_cases) {
        SCOPED_TRACE(c.text);
        const vxhost::ClassInfo* info = host.load_class(c.text);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->signal_class);
        EXPECT_TRUE(info->registered);
        EXPECT_EQ(info->methods, c.methods);
        auto box = make(c.text);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->signal_inlets(), c.signal_inlets);
    }
    EXPECT_EQ(host.load_class("vx.logistic~")->arg_type, vxhost::ArgType::list);
    EXPECT_EQ(host.load_class("vx.crackle~")->arg_type, vxhost::ArgType::optional_float);
    EXPECT_EQ(host.load_class("vx.weaklynonlinear~")->arg_type, vxhost::ArgType::list);
}

TEST_F(Chaos, FailedAllocationGivesNoObject) {
    for (const auto& c : class_cases) {
        SCOPED_TRACE(c.text);
        host.fail_next_alloc();
        EXPECT_FALSE(host.create(c.text));
        EXPECT_TRUE(make(c.text));
    }
}

// The 64-bit chain gives exactly the samples of the 32-bit chain, with
// signals at the inlets and with numbers, across vectors and periods.
TEST_F(Chaos, BothChainsGiveTheSameSamples) {
    const struct {
        const char* text;
        std::vector<bool> connected;
    } cases[] = {
        {"vx.logistic~", {}},
        {"vx.logistic~ 3.99 20000", {}},
        {"vx.logistic~", {true, true}},
        {"vx.crackle~ 1.9", {}},
        {"vx.crackle~", {true}},
        {"vx.weaklynonlinear~", {true}},
        {"vx.weaklynonlinear~ @alpha 0.3 @beta 0.1 @xexponent 2 @yexponent 1 @ratey 0.7", {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<float> out[2];
        for (int chain : {32, 64}) {
            host.set_chain(chain);
            auto box = make(c.text);
            box->dsp(c.connected);
            ASSERT_EQ(box->chain(), chain);
            for (int v = 0; v < 12; ++v) {
                // Parameters within their working ranges, changing per vector.
                for (int k = 0; k < box->signal_inlets(); ++k)
                    for (int i = 0; i < 64; ++i)
                        box->input(k)[i] = k == 1 ? 3000.0f + 500.0f * float(v)
                                                  : 1.5f + 0.03f * float(v) + 0.001f * float(i);
                ASSERT_TRUE(box->perform());
                out[chain / 64].insert(out[chain / 64].end(), box->output(), box->output() + 64);
            }
        }
        for (size_t i = 0; i < out[0].size(); ++i)
            ASSERT_EQ(float_bits(out[0][i]), float_bits(out[1][i])) << i;
    }
    host.set_chain(64);
}

// The outlet may share an inlet's vector: every input a vector needs is read
// before its first output sample is written. Each case runs with the host in
// place (the outlet takes the last inlet's vector) in both chains, and with
// the outlet given each inlet's vector in the 32-bit routine. Inputs are
// refilled before each vector, as the object upstream would.
TEST_F(Chaos, InPlaceVectorsGiveTheSeparateResult) {
    const struct {
        const char* text;
        std::vector<std::pair<float, float>> input; // per inlet: first sample, the rest
        std::vector<std::pair<int, float>> runs;    // expected output: count, value
    } cases[] = {
        // Periods of 88 samples at R = 3.5 (as in the test below), across vectors.
        {"vx.logistic~",
         {{3.5f, 100}, {500, 1}},
         {{88, 0.875f}, {88, 0.3828125f}, {16, 0.826934814453125f}}},
        // 0.4, 0.25, 0.075, 0.1875, 0.15625, 0.003125 at parameter 1.5.
        {"vx.crackle~",
         {{1.5f, 1}},
         {{1, bits_float(0x3ECCCCCD)},
          {1, 0.25f},
          {1, bits_float(0x3D99999A)},
          {1, 0.1875f},
          {1, 0.15625f},
          {1, bits_float(0x3B4CCCD0)}}},
        // 0, 1, 0, 0.99607, 0.00786 after a unit impulse.
        {"vx.weaklynonlinear~",
         {{1, 0}},
         {{1, 0}, {1, 1}, {1, 0}, {1, bits_float(0x3F7EFE72)}, {1, bits_float(0x3C00C700)}}},
    };
    for (const auto& c : cases) {
        std::vector<float> expected;
        for (const auto& [count, value] : c.runs)
            expected.insert(expected.end(), size_t(count), value);
        const int inlets = int(c.input.size());
        // -1, -2: the host in place in the 64-bit and 32-bit chains; k >= 0:
        // the 32-bit routine with the outlet on inlet k.
        for (int mode = -2; mode < inlets; ++mode) {
            SCOPED_TRACE(testing::Message() << c.text << " mode " << mode);
            host.set_chain(mode == -1 ? 64 : 32);
            host.set_in_place(mode < 0);
            auto box = make(c.text);
            box->dsp(std::vector<bool>(size_t(inlets), true));
            std::vector<float> out;
            while (out.size() < expected.size()) {
                for (int k = 0; k < inlets; ++k) {
                    float* in = box->input(k);
                    std::fill(in, in + 64, c.input[size_t(k)].second);
                    in[0] = c.input[size_t(k)].first;
                }
                const float* v = box->output();
                if (mode < 0)
                    EXPECT_TRUE(box->perform());
                else
                    v = perform_sharing(*box, mode);
                out.insert(out.end(), v, v + 64);
            }
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(float_bits(out[i]), float_bits(expected[i])) << i;
        }
    }
    host.set_in_place(false);
    host.set_chain(64);
}

// vx.logistic~

TEST(LogisticArgRule, TakesOnlyIntegerPartsWithNonzeroLow16Bits) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float v;
        bool taken;
    } cases[] = {
        {0.0f, false},     {0.5f, false},      {-0.99f, false},  {1.0f, true},
        {-1.0f, true},     {3.7f, true},       {200.0f, true},   {65535.9f, true},
        {65536.0f, false}, {65536.5f, false},  {65537.0f, true}, {-65536.0f, false},
        {-65537.0f, true}, {131072.0f, false}, {3.0e9f, true},   {0x1p39f, false},
        {1.0e20f, false},  {inf, false},       {-inf, false},    {std::nanf(""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logistic_arg_taken(c.v), c.taken) << c.v;
}

TEST(LogisticPeriod, TruncatesClampsAndSaturates) {
    const struct {
        float sr, freq;
        int32_t period;
    } cases[] = {
        {44100, 1000, 44},
        {44100, 500, 88},
        {48000, 1000, 48},
        {44100, 0, 44099997}, // divisor 0.001f
        {44100, -5, 44099997},
        {44100, 0.001f, 44099997}, // not above the floor
        {44100, std::nanf(""), 44099997},
        {44100, 44100, 1},
        {44100, 1.0e9f, 1},
        {3.0e6f, 0, INT32_MAX}, // 3e9 samples would not fit
        {1.0e30f, 1000, INT32_MAX},
        // A NaN quotient (a NaN rate, or an infinite one over an infinite
        // frequency) gives the longest period, not 0.
        {std::nanf(""), 1000, INT32_MAX},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), INT32_MAX},
        {-44100, 1000, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logistic_period(c.sr, c.freq), c.period) << c.sr << " / " << c.freq;
}

TEST_F(Chaos, LogisticDefaultOrbitAcrossVectors) {
    auto box = make("vx.logistic~");
    box->dsp();
    const auto out = run(*box, 3);
    const struct {
        int from, to;
        float value;
    } runs[] = {
        {0, 44, 0.75f}, {44, 88, 0.5625f}, {88, 132, 0.73828125f}, {132, 176, 0.5796661376953125f}};
    for (const auto& rr : runs)
        for (int i = rr.from; i < rr.to; ++i)
            ASSERT_EQ(out[i], rr.value) << i;
    // 44 + 20 in the first vector, 24 + 40 in the second.
    EXPECT_EQ(out[63], 0.5625f);
    EXPECT_EQ(out[64 + 23], 0.5625f);
    EXPECT_EQ(out[64 + 24], 0.73828125f);
}

TEST_F(Chaos, LogisticOrbitFollowsTheDoubleGrouping) {
    // One iteration per sample at R = 3.99: any other grouping or precision
    // leaves this orbit within a few dozen steps. Worked out apart from the
    // object, stepping (r * y) * (1 - y) in double from 0.5.
    auto box = make("vx.logistic~ 3.99 44100");
    box->dsp();
    const auto out = run(*box, 8);
    const struct {
        int index;
        uint32_t bits;
    } samples[] = {{0, 0x3F7F5C29},   {1, 0x3C23058C},   {2, 0x3D20FF00},   {3, 0x3E1A4808},
                   {4, 0x3F02B57B},   {5, 0x3F7F3EE1},   {6, 0x3C40119D},   {7, 0x3D3D57B8},
                   {50, 0x3EFE12C0},  {100, 0x3F7E5F4C}, {200, 0x3F6BDA08}, {300, 0x3F386DE7},
                   {400, 0x3F4DD034}, {511, 0x3D41616D}};
    for (const auto& c : samples)
        EXPECT_EQ(float_bits(out[size_t(c.index)]), c.bits) << c.index;
}

// The orbit at R = 3.7 from 0.5, worked out apart from the object.
const uint32_t orbit_3_7[] = {
    0x3F6CCCCD, 0x3E836C8A, 0x3F34B98E, 0x3F449F25, 0x3F28BDC1, 0x3F54CF5E, 0x3F04D7AA, 0x3F6C760A,
    0x3E858D6C, 0x3F369FE6, 0x3F41AC91, 0x3F2E7663, 0x3F4D9965, 0x3F15C4C0, 0x3F65F37B, 0x3EAD25CC,
    0x3F53FF21, 0x3F06D3B8, 0x3F6C205A, 0x3E87A5E6, 0x3F38768D, 0x3F3EB8E7, 0x3F33F0B0, 0x3F45CF01,
    0x3F265DCF, 0x3F578677, 0x3EFC28A7, 0x3F6CBF27, 0x3E83C25E, 0x3F3506B8, 0x3F442935, 0x3F29A6E8};

TEST_F(Chaos, LogisticRunsHoldEachValueForExactlyOnePeriod) {
    // Periods shorter and longer than the fill blocks, at vector sizes with
    // and without a tail of single samples. The held values are the orbit:
    // the first 32 from the table, the rest from a box that iterates at every
    // sample (its start is checked against the table too).
    host.set_vector_size(1024);
    auto every = make("vx.logistic~ 3.7 44100");
    every->dsp();
    const auto orbit = run(*every, 1);
    for (size_t k = 0; k < std::size(orbit_3_7); ++k)
        ASSERT_EQ(float_bits(orbit[k]), orbit_3_7[k]) << k;
    const struct {
        int period, vector_size;
    } cases[] = {{1, 64}, {3, 64}, {5, 37},  {7, 64},  {8, 64},  {9, 37},
                 {13, 5}, {44, 1}, {44, 37}, {64, 64}, {100, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " / " << c.vector_size);
        host.set_vector_size(c.vector_size);
        auto box = make("vx.logistic~ 3.7");
        box->send_float(44100.0 / (c.period + 0.5), 1);
        box->dsp();
        const auto out = run(*box, 700 / c.vector_size + 3);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], orbit.at(i / size_t(c.period))) << i;
    }
}

TEST_F(Chaos, LogisticCreationArguments) {
    const struct {
        const char* text;
        float chaos, freq;
    } cases[] = {
        {"vx.logistic~", 3.0f, 1000.0f},
        {"vx.logistic~ 0.5 200", 3.0f, 200.0f},
        {"vx.logistic~ 3.7", 3.7f, 1000.0f},
        {"vx.logistic~ 65536 65536", 3.0f, 1000.0f},
        {"vx.logistic~ 3.9 65537", 3.9f, 65537.0f},
        {"vx.logistic~ -2 -100", -2.0f, -100.0f},
        {"vx.logistic~ 1e30 0", 3.0f, 1000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same output as a box given both values (each taken as it
        // stands); the orbit starts from 0.5 at the first sample, so the
        // first value is chaos * 0.5 * 0.5, held for 44100 / freq samples.
        auto box = make(c.text);
        auto same = make("vx.logistic~ " + std::to_string(c.chaos) + " " + std::to_string(c.freq));
        box->dsp();
        same->dsp();
        const auto out = run(*box, 20);
        EXPECT_EQ(out, run(*same, 20));
        EXPECT_EQ(out[0], c.chaos * 0.25f);
        if (c.freq == 1000.0f || c.freq == 200.0f) {
            const size_t period = c.freq == 1000.0f ? 44 : 220;
            EXPECT_EQ(out[period - 1], out[0]);
            EXPECT_NE(out[period], out[0]);
        }
    }
}

TEST_F(Chaos, LogisticMessagesRouteByInletAndWaitForThePeriodStart) {
    // next: (chaos * 0.5625) * 0.4375 rounded to float; period: 44100 / freq
    // truncated.
    const struct {
        bool chaos_as_int, freq_as_int;
        double chaos, freq;
        uint32_t next;
        int period;
    } cases[] = {{false, true, 3.9, 50, 0x3F75B334, 882}, {true, false, 3, 50.5, 0x3F3D0000, 873}};
    for (const auto& c : cases) {
        auto box = make("vx.logistic~");
        box->dsp();
        run(*box, 1); // 20 samples into the second period
        if (c.chaos_as_int)
            box->send_int(int32_t(c.chaos), 0);
        else
            box->send_float(c.chaos, 0);
        if (c.freq_as_int)
            box->send_int(int32_t(c.freq), 1);
        else
            box->send_float(c.freq, 1);
        const auto out = run(*box, 20);
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(out[i], 0.5625f) << i;
        for (int i = 24; i < 24 + c.period; ++i)
            ASSERT_EQ(float_bits(out[i]), c.next) << i;
        EXPECT_NE(float_bits(out[24 + c.period]), c.next);
    }
}

TEST_F(Chaos, LogisticFrequencyZeroFreezes) {
    auto box = make("vx.logistic~");
    box->send_float(0, 1);
    box->dsp();
    // The period is 44100 / 0.001f truncated, 44099997 samples: the first
    // value is held that long, and a new frequency waits for its end.
    const auto first = run(*box, 1);
    for (float v : first)
        ASSERT_EQ(v, 0.75f);
    box->send_float(44100, 1);
    int64_t held = 64;
    for (; held < 44100000; held += 64) {
        box->perform();
        const float* out = box->output();
        const float* change = std::find_if(out, out + 64, [](float v) { return v != 0.75f; });
        if (change != out + 64) {
            held += change - out;
            EXPECT_EQ(*change, 0.5625f);
            break;
        }
    }
    EXPECT_EQ(held, 44099997);
}

TEST_F(Chaos, LogisticSignalsActThroughTheirFirstSample) {
    auto box = make("vx.logistic~");
    box->dsp({true, true});
    for (int i = 0; i < 64; ++i) {
        box->input(0)[i] = i == 0 ? 3.5f : 100.0f;
        box->input(1)[i] = i == 0 ? 500.0f : 1.0f;
    }
    box->send_float(2.0, 0); // stored, no effect while connected
    const auto out = run(*box, 3);
    // Periods of 88 samples at R = 3.5: 7/8, 49/128, 54193/65536.
    for (int i = 0; i < 3 * 64; ++i)
        ASSERT_EQ(out[i], i < 88 ? 0.875f : i < 176 ? 0.3828125f : 0.826934814453125f) << i;
    // Once disconnected, the stored 2 drives the next period start:
    // 2 * y * (1 - y) from y = 54193/65536, rounded to a float.
    box->dsp({false, false});
    const auto next = run(*box, 40);
    const auto change =
        std::find_if(next.begin(), next.end(), [](float v) { return v != 0.826934814453125f; });
    ASSERT_NE(change, next.end());
    const double y = 0.826934814453125;
    EXPECT_EQ(*change, float(2.0 * y * (1.0 - y)));
}

TEST_F(Chaos, LogisticDspKeepsOrbitAndPeriod) {
    auto plain = make("vx.logistic~ 3.8");
    auto rebuilt = make("vx.logistic~ 3.8");
    plain->dsp();
    rebuilt->dsp();
    for (int v = 0; v < 10; ++v) {
        if (v % 3 == 1) rebuilt->dsp();
        plain->perform();
        rebuilt->perform();
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(plain->output()[i], rebuilt->output()[i]) << v;
    }
}

TEST_F(Chaos, LogisticFollowsTheChainsSampleRate) {
    auto box = make("vx.logistic~");
    box->dsp();
    run(*box, 1);
    host.set_sample_rate(48000);
    box->dsp();
    // The running period is kept (24 samples left); the next ones are 48.
    const auto out = run(*box, 3);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(out[i], 0.5625f) << i;
    for (int i = 24; i < 72; ++i)
        ASSERT_EQ(out[i], 0.73828125f) << i;
    for (int i = 72; i < 120; ++i)
        ASSERT_EQ(out[i], 0.5796661376953125f) << i;
}

TEST_F(Chaos, LogisticAssist) {
    auto box = make("vx.logistic~");
    EXPECT_EQ(box->assist(1, 0), "(signal/float) chaos param");
    EXPECT_EQ(box->assist(1, 1), "(signal/float) freq");
    EXPECT_EQ(box->assist(1, 2, "kept"), "kept");
    EXPECT_EQ(box->assist(2, 0), "(signal) Logistic");
    EXPECT_EQ(box->assist(2, 7), "(signal) Logistic");
}

// vx.crackle~

TEST_F(Chaos, CrackleSequences) {
    const struct {
        const char* text;
        std::vector<uint32_t> bits;
    } cases[] = {
        // 0.4, 0.25, 0.075, 0.1875, 0.15625, 0.003125
        {"vx.crackle~ 1.5",
         {0x3ECCCCCD, 0x3E800000, 0x3D99999A, 0x3E400000, 0x3E200000, 0x3B4CCCD0}},
        // about 0.55, 0.75, 0.9, 1.0, 1.05
        {"vx.crackle~ 2", {0x3F0CCCCD, 0x3F400000, 0x3F666666, 0x3F7FFFFF, 0x3F866666}},
        // 0.05, 0.35, 0.1, 0.4, 0.15, 0.45: two samples earlier plus 0.05
        {"vx.crackle~", {0x3D4CCCCD, 0x3EB33334, 0x3DCCCCCD, 0x3ECCCCCE, 0x3E19999A, 0x3EE66668}},
        {"vx.crackle~ 1.9",
         {0x3F051EB9, 0x3F2353F9, 0x3F246739, 0x3F083CF3, 0x3EA34C5C, 0x3CC30C88, 0x3EA5BC79,
          0x3F0A8DDB, 0x3F2795B0, 0x3F270E8D, 0x3F0905F5, 0x3EA0F989, 0x3C469341, 0x3EAEC8CB,
          0x3F162474, 0x3F391410}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = make(c.text);
        box->dsp();
        const auto out = run(*box, 1);
        for (size_t i = 0; i < c.bits.size(); ++i)
            EXPECT_EQ(float_bits(out[i]), c.bits[i]) << i << ": " << out[i];
    }
}

TEST_F(Chaos, CrackleCreationStoresTheArgumentUnchecked) {
    const struct {
        const char* text;
        float param;
    } cases[] = {{"vx.crackle~", 0.0f}, {"vx.crackle~ 1.3", 1.3f}, {"vx.crackle~ 7", 7.0f}};
    for (const auto& c : cases) {
        // From y1 = 0.3 and y2 = 0, each step |p * y1 - y2 - 0.05| in double,
        // rounded to a float; the parameter limited to [0, 2] as it is used.
        SCOPED_TRACE(c.text);
        auto box = make(c.text);
        box->dsp();
        const auto out = run(*box, 1);
        const double p = std::min(double(c.param), 2.0);
        double y1 = 0.3f, y2 = 0;
        for (int i = 0; i < 8; ++i) {
            const float y = float(std::fabs(p * y1 - y2 - double(0.05f)));
            EXPECT_EQ(out[size_t(i)], y) << i;
            y2 = y1;
            y1 = y;
        }
    }
}

TEST_F(Chaos, CrackleLimitsTheParameterPerVector) {
    // Each row drives one box and must match a box created at `same_as`.
    // NaN counts as below the range: it acts as 0, and leaves no lasting
    // state (nothing is restarted, nothing said).
    enum Source { float_msg, int_msg, signal };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        Source source;
        float value, same_as;
    } cases[] = {{float_msg, 3, 2},    {float_msg, -1, 0},      {int_msg, 3, 2},
                 {int_msg, -1, 0},     {signal, 3, 2},          {signal, -1, 0},
                 {signal, 1.7f, 1.7f}, {float_msg, 1.9f, 1.9f}, {float_msg, nan, 0},
                 {signal, nan, 0},     {signal, -nan, 0},       {signal, inf, 2},
                 {signal, -inf, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " " << c.value);
        auto box = make("vx.crackle~ 1");
        auto ref = make("vx.crackle~ " + std::to_string(c.same_as));
        box->dsp({c.source == signal});
        ref->dsp();
        if (c.source == signal) {
            for (int i = 0; i < 64; ++i)
                box->input(0)[i] = i == 0 ? c.value : 1.0f;
        } else if (c.source == float_msg) {
            box->send_float(c.value);
        } else {
            box->send_int(int32_t(c.value));
        }
        host.clear_console();
        EXPECT_EQ(run(*box, 3), run(*ref, 3));
        EXPECT_TRUE(host.console().empty());
    }
}

TEST_F(Chaos, CrackleRecoversFromAClampedValue) {
    auto box = make("vx.crackle~");
    box->dsp();
    box->send_float(3);
    run(*box, 1);
    box->send_float(1.9);
    // Worked out apart from the object: 64 steps at 2, then these at 1.9.
    const uint32_t bits[] = {0x3EE42B0A, 0x3EFFCD62, 0x3EE84196, 0x3E9FE26E, 0x3DB7B285, 0x3E4474DE,
                             0x3E6637FD, 0x3E3DC24F, 0x3D9E3F32, 0x3DB53FBF, 0x3D2773D7, 0x3D792366,
                             0x3CCA386E, 0x3D82EA19, 0x3D3F908E, 0x3CCD4FE3};
    const auto out = run(*box, 1);
    for (size_t i = 0; i < std::size(bits); ++i)
        EXPECT_EQ(float_bits(out[i]), bits[i]) << i;
    EXPECT_EQ(float_bits(out[63]), 0x3DAF0FD0u);
}

TEST_F(Chaos, CrackleAssist) {
    auto box = make("vx.crackle~");
    EXPECT_EQ(box->assist(1, 0), "(signal/float) param");
    EXPECT_EQ(box->assist(1, 3), "(signal/float) param");
    EXPECT_EQ(box->assist(2, 0), "(signal) crackle");
}

// vx.weaklynonlinear~

TEST_F(Chaos, WeaklyNonlinearAttributes) {
    const vxhost::ClassInfo* info = host.load_class("vx.weaklynonlinear~");
    ASSERT_TRUE(info);
    const struct {
        const char* name;
        const char* type;
    } expected[] = {
        {"reset", "long"},        {"ratex", "float32"}, {"ratey", "float32"},
        {"freq", "float32"},      {"initx", "float32"}, {"inity", "float32"},
        {"alpha", "float32"},     {"beta", "float32"},  {"xexponent", "float32"},
        {"yexponent", "float32"},
    };
    ASSERT_EQ(info->attributes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& a = info->attributes[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.type, expected[i].type);
        // A 4-byte field of the instance past the host header.
        EXPECT_GE(size_t(a.offset), sizeof(t_pxobject));
        EXPECT_LE(size_t(a.offset) + 4, size_t(info->instance_size));
        EXPECT_FALSE(a.use_min || a.use_max);
        EXPECT_TRUE(a.order.empty() && a.style.empty() && a.label.empty());
    }
    // Each attribute its own field: set all to different values, then read
    // them back.
    {
        auto box = make("vx.weaklynonlinear~");
        for (size_t i = 0; i < std::size(expected); ++i)
            ASSERT_TRUE(box->set_attr(expected[i].name, double(i + 2)));
        for (size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(box->get_attr(expected[i].name), double(i + 2)) << expected[i].name;
    }
    auto box = make("vx.weaklynonlinear~");
    const struct {
        const char* name;
        double value;
    } defaults[] = {{"reset", 0}, {"ratex", 1}, {"ratey", 1}, {"freq", 440},    {"initx", 0},
                    {"inity", 0}, {"alpha", 0}, {"beta", 0},  {"xexponent", 0}, {"yexponent", 0}};
    for (const auto& d : defaults)
        EXPECT_EQ(box->get_attr(d.name), d.value) << d.name;
}

TEST_F(Chaos, WeaklyNonlinearSequences) {
    const struct {
        const char* text;
        std::vector<float> input; // first samples; the rest are 0
        std::vector<uint32_t> bits;
    } cases[] = {
        // 0, 1, 0 (2 folds to 0), 0.99607, 0.00786 (1.99214 folds back)
        {"vx.weaklynonlinear~", {1}, {0, 0x3F800000, 0, 0x3F7EFE72, 0x3C00C700}},
        // the nonlinear term is the constant 0.5: 0, 0.5, 0.5, 0.00197, 0.00197
        {"vx.weaklynonlinear~ @alpha 0.5", {}, {0, 0x3F000000, 0x3F000000, 0x3B00C800, 0x3B00C800}},
        // below the threshold the term is off, whatever the exponents
        {"vx.weaklynonlinear~ @alpha 0.0000005 @xexponent 2 @yexponent 3", {}, {0, 0, 0, 0, 0}},
        {"vx.weaklynonlinear~ @alpha 0.3 @beta 0.1 @xexponent 2 @yexponent 1 @ratex 0.5 "
         "@ratey 0.7",
         {0.3f},
         {0x00000000, 0x3DD70A3E, 0x3E594C45, 0x3EA4BE65, 0x3EDE65C2, 0x3F0D24FA, 0x3F2CC0A8,
          0x3F4ED91A, 0x3F74AEB4, 0x3F5FC938, 0x3F6BC0EE, 0x3F5692D8, 0x3F5FCC90, 0x3F4A75C6,
          0x3F508BA8, 0x3F3B5A38}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = make(c.text);
        box->dsp();
        for (size_t i = 0; i < c.input.size(); ++i)
            box->input(0)[i] = c.input[i];
        box->perform();
        for (size_t i = 0; i < c.bits.size(); ++i)
            EXPECT_EQ(float_bits(box->output()[i]), c.bits[i]) << i << ": " << box->output()[i];
    }
}

TEST_F(Chaos, WeaklyNonlinearStaysInRange) {
    // freq 0: no restoring force, a constant push folds back and forth.
    auto box = make("vx.weaklynonlinear~ @freq 0");
    box->dsp();
    for (int i = 0; i < 64; ++i)
        box->input(0)[i] = 0.01f;
    float lo = 0, hi = 0;
    for (float v : run(*box, 20)) {
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, -0.9f);
    EXPECT_GT(hi, 0.9f);
}

TEST(WeaklyNonlinearFold, ReflectsAtPlusMinusOne) {
    const struct {
        float in, out;
    } cases[] = {{1.5f, 0.5f},    {2.0f, 0.0f},   {3.5f, -0.5f},  {5.5f, 0.5f},  {-1.5f, -0.5f},
                 {-2.0f, 0.0f},   {-3.5f, 0.5f},  {-1.1f, -0.9f}, {-2.5f, 0.5f}, {1.0f, 1.0f},
                 {-1.0f, -1.0f},  {0.25f, 0.25f}, {0.0f, 0.0f},   {-3.0f, 1.0f}, {5.0f, 1.0f},
                 {7.25f, -0.75f}, {1.0e6f, 0.0f}, {-1.0e6f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(weaklynonlinear_fold(c.in), c.out) << c.in;
}

// The position and velocity powers: exponents 2, 1 and 0 worked out
// directly must give pow's double exactly (tests/slow_test.cpp checks every
// float); the square is kept in double, beyond a float's precision.
TEST(WeaklyNonlinearPower, ExactForTheDirectExponents) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        float base, exponent;
        double out;
    } cases[] = {
        {3.0f, 2.0f, 9.0},
        {1.0f + 0x1p-23f, 2.0f, 1.0 + 0x1p-22 + 0x1p-46},
        {0x1p100f, 2.0f, 0x1p200},
        {-0x1p-149f, 2.0f, 0x1p-298},
        {-0.0f, 2.0f, 0.0},
        {-std::numeric_limits<float>::infinity(), 2.0f, inf},
        {-1.5f, 1.0f, -1.5},
        {-0.0f, 1.0f, -0.0},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0},
        {-std::numeric_limits<float>::infinity(), 0.0f, 1.0},
        {-2.0f, 3.0f, -8.0},
        {4.0f, 0.5f, 2.0},
    };
    for (const auto& c : cases) {
        const double got = weaklynonlinear_power(c.base, c.exponent);
        EXPECT_EQ(std::memcmp(&got, &c.out, sizeof got), 0)
            << c.base << " ^ " << c.exponent << " gave " << got;
    }
    EXPECT_TRUE(std::isnan(weaklynonlinear_power(std::numeric_limits<float>::quiet_NaN(), 2.0f)));
    EXPECT_TRUE(std::isnan(weaklynonlinear_power(std::numeric_limits<float>::quiet_NaN(), 1.0f)));
}

TEST_F(Chaos, WeaklyNonlinearStartsFromInitialState) {
    // freq 0 and no force: the state holds where it starts.
    auto box = make("vx.weaklynonlinear~ @freq 0 @initx 0.5 @inity 0");
    box->dsp();
    for (float v : run(*box, 2))
        ASSERT_EQ(v, 0.5f);
    // With a velocity the position moves from initx at once.
    auto moving = make("vx.weaklynonlinear~ @freq 0 @initx 0.5 @inity 0.25");
    moving->dsp();
    const auto out = run(*moving, 1);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 0.75f); // 1.25 folds back
}

TEST_F(Chaos, WeaklyNonlinearResetRestartsOnceAndClears) {
    const std::string text = "vx.weaklynonlinear~ @initx 0.2 @inity -0.1 @alpha 0.1 @xexponent 2";
    auto fresh = make(text);
    fresh->dsp();
    const auto from_start = run(*fresh, 2);

    auto box = make(text);
    box->dsp();
    for (int i = 0; i < 64; ++i)
        box->input(0)[i] = 0.5f;
    run(*box, 3); // driven away from the start
    for (int i = 0; i < 64; ++i)
        box->input(0)[i] = 0.0f;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(box->set_attr("reset", 1));
        EXPECT_EQ(run(*box, 2), from_start);    // restarted once, then runs on
        EXPECT_EQ(box->get_attr("reset"), 0.0); // cleared after acting
    }
    // Created with @reset 1: starts from the initial state as usual.
    auto armed = make(text + " @reset 1");
    armed->dsp();
    EXPECT_EQ(run(*armed, 2), from_start);
}

TEST_F(Chaos, WeaklyNonlinearAssist) {
    auto box = make("vx.weaklynonlinear~");
    EXPECT_EQ(box->assist(1, 0), "(signal) Audio Rate input: acts as external force");
    EXPECT_EQ(box->assist(2, 0), "(signal) Weakly Nonlinear Oscillator");
}

// State that stops being finite: the output is 0 from the first sample that
// would not be finite to the end of the vector, the next vector starts again
// from the creation state, and the console hears of it once per instance.

class NonFinite : public Chaos {
  protected:
    // The one console line an instance writes about its restarts.
    void expect_said_once(const vxhost::Box& box, const std::string& text) {
        ASSERT_EQ(host.console().size(), 1u);
        const auto& line = host.console()[0];
        EXPECT_TRUE(line.is_error);
        EXPECT_EQ(line.source, box.object());
        EXPECT_EQ(line.text, text);
    }
    static void expect_bits(const std::vector<float>& out, size_t from,
                            const std::vector<uint32_t>& bits) {
        for (size_t i = 0; i < bits.size(); ++i)
            EXPECT_EQ(float_bits(out.at(from + i)), bits[i]) << from + i;
    }
    static void expect_zero(const std::vector<float>& out, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            ASSERT_EQ(float_bits(out.at(i)), 0u) << i;
    }
};

TEST_F(NonFinite, LogisticOrbitRunningOffToInfinity) {
    // r = 4.5, one iteration per sample, worked out apart from the object.
    // From the 8th value the map value lies beyond the float range and is
    // held as -FLT_MAX; the 11th overflows the double.
    const std::vector<uint32_t> finite = {0x3F900000, 0xBF220000, 0xC094CA40, 0xC2EC6C74,
                                          0xC777B71C, 0xD086D527, 0xE29FC8A2, 0xFF7FFFFF,
                                          0xFF7FFFFF, 0xFF7FFFFF};
    auto box = make("vx.logistic~ 4.5 44100");
    box->dsp();
    host.clear_console();
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const auto out = run(*box, 1);
        expect_bits(out, 0, finite);
        expect_zero(out, finite.size(), 64);
    }
    expect_said_once(*box, "map value is no longer finite: output 0, restarting from 0.5");
}

TEST_F(NonFinite, LogisticNaNParameter) {
    // A NaN r makes the map value NaN at the first period start; once r is
    // a number the orbit starts again from 0.5: 0.75 for 44 samples.
    auto box = make("vx.logistic~");
    box->dsp({true});
    host.clear_console();
    box->input(0)[0] = std::numeric_limits<float>::quiet_NaN();
    expect_zero(run(*box, 2), 0, 128);
    box->input(0)[0] = 3.0f;
    const auto out = run(*box, 1);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[size_t(i)], i < 44 ? 0.75f : 0.5625f) << i;
    expect_said_once(*box, "map value is no longer finite: output 0, restarting from 0.5");
}

TEST_F(NonFinite, CrackleStateBeyondTheFloatRange) {
    // A parameter that changes at every vector can pump the state without
    // bound: at one sample per vector, the parameters 2, 2, 1, 0, 2, 2 over
    // and over make it grow geometrically until a step overflows. That
    // sample and the rest of its vector are 0; the restart gives the
    // sequence of a new box at 2.
    host.set_vector_size(1);
    auto box = make("vx.crackle~");
    box->dsp({true});
    host.clear_console();
    const float pumping[] = {2, 2, 1, 0, 2, 2};
    float last = 0;
    int n = 0;
    for (; n < 2000; ++n) {
        box->input(0)[0] = pumping[n % 6];
        box->perform();
        if (box->output()[0] == 0 && last > 1e30f) break;
        last = box->output()[0];
    }
    ASSERT_LT(n, 2000) << "the state never left the float range";
    EXPECT_TRUE(std::isfinite(last));
    box->input(0)[0] = 2;
    std::vector<float> restart;
    for (int i = 0; i < 5; ++i) {
        box->perform();
        restart.push_back(box->output()[0]);
    }
    expect_bits(restart, 0, {0x3F0CCCCD, 0x3F400000, 0x3F666666, 0x3F7FFFFF, 0x3F866666});
    expect_said_once(*box, "state is no longer finite: output 0, restarting from 0.3 and 0");
}

TEST_F(NonFinite, WeaklyNonlinearNegativeExponentAtTheOrigin) {
    // 0 ** -1 is infinite: the velocity overflows at the first sample and
    // the position at the second, vector after vector. Once the exponent is
    // 0 the restart from the origin gives 0, 0.5, 0.5, 0.00197, 0.00197.
    auto box = make("vx.weaklynonlinear~ @alpha 0.5 @xexponent -1");
    box->dsp();
    host.clear_console();
    expect_zero(run(*box, 3), 0, 3 * 64);
    ASSERT_TRUE(box->set_attr("xexponent", 0));
    expect_bits(run(*box, 1), 0, {0, 0x3F000000, 0x3F000000, 0x3B00C800, 0x3B00C800});
    expect_said_once(*box, "state is no longer finite: output 0, restarting from initx and inity");
}

TEST_F(NonFinite, WeaklyNonlinearRestartsFromInitxAndInity) {
    // A push at the float limit: the velocity overflows at the first sample,
    // where the position is still 0.25; at the second the position (0.25 +
    // FLT_MAX, folded) is 1, and then it is no longer finite. Without force and at freq 0 the
    // restart from initx 0.25 then holds there.
    auto box = make("vx.weaklynonlinear~ @freq 0 @initx 0.25");
    box->dsp({true});
    host.clear_console();
    std::fill(box->input(0), box->input(0) + 64, std::numeric_limits<float>::max());
    const auto out = run(*box, 1);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 1.0f);
    expect_zero(out, 2, 64);
    std::fill(box->input(0), box->input(0) + 64, 0.0f);
    for (float v : run(*box, 2))
        ASSERT_EQ(v, 0.25f);
    expect_said_once(*box, "state is no longer finite: output 0, restarting from initx and inity");
}

} // namespace
