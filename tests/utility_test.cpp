// The mantissa mask and the range scaler: registration, messages and
// attributes, assist texts, and the sample arithmetic to the bit.
#include "fixture.h"
#include "host/host.h"
#include "utility/utility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

class Utility : public ::testing::Test {
  protected:
    vxhost::Host host;

    std::unique_ptr<vxhost::Box> make(const std::string& text, std::vector<bool> connected) {
        std::string err;
        auto box = host.create(text, &err);
        EXPECT_TRUE(box) << text << ": " << err;
        if (box) box->dsp(connected);
        return box;
    }

    // One perform call of the 32-bit routine with `in` in the left inlet and
    // the outlet's vector replaced by signal inlet `shared`'s; returns the
    // first samples of that vector.
    std::vector<float> run_sharing(vxhost::Box& box, const std::vector<float>& in, int shared) {
        std::copy(in.begin(), in.end(), box.input(0));
        const float* out = vxtest::perform_sharing(box, shared);
        return {out, out + in.size()};
    }

    // Runs one vector with `in` in the left inlet; returns the first samples.
    std::vector<float> run(vxhost::Box& box, const std::vector<float>& in) {
        std::copy(in.begin(), in.end(), box.input(0));
        EXPECT_TRUE(box.perform());
        return {box.output(), box.output() + in.size()};
    }
};

TEST_F(Utility, Registration) {
    const vxhost::ClassInfo* mask = host.load_class("vx.mantissamask~");
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->arg_type, vxhost::ArgType::optional_long);
    EXPECT_EQ(mask->methods, (std::vector<std::string>{"dsp", "assist", "dsp64", "float", "int"}));
    EXPECT_TRUE(mask->attributes.empty());

    const vxhost::ClassInfo* range = host.load_class("vx.range~");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->arg_type, vxhost::ArgType::list);
    EXPECT_EQ(range->methods, (std::vector<std::string>{"dsp", "assist", "dsp64"}));
    ASSERT_EQ(range->attributes.size(), 3u);
    const struct {
        const char* name;
        const char* type;
        const char* style;
        const char* label;
    } attrs[] = {
        {"low", "float32", "", ""}, {"high", "float32", "", ""}, {"mode", "char", "onoff", "mode"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = range->attributes[i];
        SCOPED_TRACE(attrs[i].name);
        EXPECT_EQ(a.name, attrs[i].name);
        EXPECT_EQ(a.type, attrs[i].type);
        EXPECT_EQ(a.style, attrs[i].style);
        EXPECT_EQ(a.label, attrs[i].label);
        EXPECT_FALSE(a.use_min || a.use_max);
        EXPECT_EQ(a.order, "");
    }
}

TEST_F(Utility, AssistTexts) {
    const struct {
        const char* box;
        long kind, index;
        const char* text;
    } cases[] = {
        {"vx.mantissamask~ 8", 1, 0, "(signal) signal to mask"},
        {"vx.mantissamask~ 8", 1, 1, "(float/int) bit precision"},
        {"vx.mantissamask~ 8", 1, 2, "untouched"},
        {"vx.mantissamask~ 8", 2, 0, "(signal) masked signal"},
        {"vx.mantissamask~ 8", 5, 3, "(signal) masked signal"},
        {"vx.range~", 1, 0, "(signal) something to scale"},
        {"vx.range~", 1, 4, "(signal) something to scale"},
        {"vx.range~", 2, 0, "(signal) scaled signal"},
        {"vx.range~", 9, 1, "(signal) scaled signal"},
    };
    for (const auto& c : cases) {
        auto box = host.create(c.box);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->assist(c.kind, c.index, "untouched"), c.text)
            << c.box << " " << c.kind << "/" << c.index;
    }
}

// The listed sample values; the right inlet carries a signal whose samples
// must not matter.
TEST_F(Utility, MaskSamples) {
    const struct {
        int precision;
        float in, out;
    } cases[] = {
        {0, 0.75f, 0.5f},
        {0, 1.9f, 1.0f},
        {0, -3.7f, -2.0f},
        {1, 0.9f, 0.75f},
        {2, 0.9f, 0.875f},
        {23, 0.1f, 0.1f},
        {23, -1e-40f, -1e-40f}, // a subnormal passes
                                // untouched
        {24, 0.3f, 0.0f},
        {24, -0.3f, -0.0f},
        {-1, 0.3f, 0.125f},
        {-9, 0.1f, 0.1f},
    };
    for (const auto& c : cases) {
        auto box = make("vx.mantissamask~ " + std::to_string(c.precision), {true, true});
        std::fill(box->input(1), box->input(1) + box->vector_size(), 100.0f);
        const float out = run(*box, {c.in})[0];
        EXPECT_EQ(float_bits(out), float_bits(c.out)) << c.precision << ": " << c.in;
    }
}

// An all-ones input shows the mask itself. The shift count is taken modulo
// 32, also for precisions whose 23 - precision overflows 32 bits.
TEST_F(Utility, MaskWords) {
    const struct {
        int64_t precision;
        uint32_t mask;
    } cases[] = {
        {0, 0xff800000u},
        {1, 0xffc00000u},
        {10, 0xffffe000u},
        {22, 0xfffffffeu},
        {23, 0xffffffffu},
        {24, 0x80000000u},
        {25, 0xc0000000u},
        {-1, 0xff000000u},
        {-9, 0xffffffffu},
        {std::numeric_limits<int32_t>::min(), 0xff800000u},
        {std::numeric_limits<int32_t>::max(), 0xff000000u}, // as -1
    };
    for (const auto& c : cases) {
        auto box = make("vx.mantissamask~ " + std::to_string(c.precision), {true});
        const float out = run(*box, {bits_float(0xffffffffu)})[0];
        EXPECT_EQ(float_bits(out), c.mask) << c.precision;
    }
}

// Numbers set the precision at the right inlet only; floats truncate toward
// zero, and beyond the 32-bit range they saturate (NaN gives 0). The
// precision shows in the mask kept of an all-ones input: the shift is
// (23 - precision) modulo 32, so 2^31 - 1 shifts by 24 and -2^31 by 23.
TEST_F(Utility, MaskMessages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        bool is_int;
        double value;
        int inlet;
        uint32_t mask;
    } cases[] = {
        {false, 7.9, 1, 0xFFFF0000},  // 7
        {false, -0.5, 1, 0xFF800000}, // 0
        {false, -7.9, 1, 0xC0000000}, // -7
        {true, 5, 1, 0xFFFC0000},     // 5
        {true, 5, 0, 0xFFFFE000},     // the left inlet ignores numbers: still 10
        {false, 3.0, 0, 0xFFFFE000},   {false, 1e10, 1, 0xFF000000}, // 2^31 - 1
        {false, -1e10, 1, 0xFF800000},                               // -2^31
        {false, nan, 1, 0xFF800000},                                 // 0
    };
    for (const auto& c : cases) {
        auto box = make("vx.mantissamask~ 10", {true});
        std::string err;
        ASSERT_TRUE(c.is_int ? box->send_int(int32_t(c.value), c.inlet, &err)
                             : box->send_float(c.value, c.inlet, &err))
            << err;
        const float out = run(*box, {bits_float(0xffffffffu)})[0];
        EXPECT_EQ(float_bits(out), c.mask)
            << (c.is_int ? "int " : "float ") << c.value << " at inlet " << c.inlet;
    }
    // A new precision takes effect at the next vector.
    auto box = make("vx.mantissamask~ 23", {true});
    EXPECT_EQ(run(*box, {0.9f})[0], 0.9f);
    box->send_float(7.9, 1);
    EXPECT_EQ(run(*box, {0.9f})[0], 0.8984375f); // 0.9 kept to 7 mantissa bits
}

// The 64-bit chain reads each input as a float and widens the same float
// result: doubles between floats are rounded first, as a 64-bit host hands
// them over. The expected values are those of the float inputs.
TEST_F(Utility, TheSixtyFourBitChainWorksOnFloatInputs) {
    const struct {
        const char* text;
        double in;
        float out;
    } cases[] = {
        {"vx.mantissamask~ 0", 1.0 + 0x1p-40, 1.0f}, // rounded to the float 1 first
        {"vx.mantissamask~ 23", 0.1, 0.1f},          // the float nearest 0.1
        {"vx.mantissamask~ 1", 0.9, 0.75f},
        {"vx.range~", 0.5 + 0x1p-30, 0.75f}, // rounded to 0.5 first
        {"vx.range~ @low 100 @high 1000", -1.0, 100.0f},
    };
    host.set_chain(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = make(c.text, {true, true});
        ASSERT_EQ(box->chain(), 64);
        box->input64(0)[0] = c.in;
        ASSERT_TRUE(box->perform_direct());
        EXPECT_EQ(box->output64()[0], double(c.out));
    }
}

// The outlet may share an inlet's vector: the result is that of separate
// vectors, with the host in place (the outlet on the last inlet's vector) in
// both chains and with the outlet on each inlet's vector in the 32-bit routine.
TEST_F(Utility, InPlaceVectorsGiveTheSeparateResult) {
    const struct {
        const char* text;
        int inlets;
        std::vector<float> in, out;
    } cases[] = {
        {"vx.mantissamask~ 0", 2, {0.75f, 1.9f, -3.7f}, {0.5f, 1.0f, -2.0f}},
        {"vx.range~", 1, {-1, 0, 1, 3}, {0, 0.5f, 1, 2}},
    };
    for (const auto& c : cases) {
        for (int mode = -2; mode < c.inlets; ++mode) {
            SCOPED_TRACE(testing::Message() << c.text << " mode " << mode);
            host.set_chain(mode == -1 ? 64 : 32);
            host.set_in_place(mode < 0);
            auto box = make(c.text, {true, true});
            if (mode >= 0) {
                EXPECT_EQ(run_sharing(*box, c.in, mode), c.out);
            } else {
                // In place the right inlet's vector is the outlet's: left
                // holds the signal, right whatever came before.
                std::fill(box->input(c.inlets - 1), box->input(c.inlets - 1) + 64, 100.0f);
                EXPECT_EQ(run(*box, c.in), c.out);
            }
        }
    }
    host.set_in_place(false);
    host.set_chain(64);
}

// The listed mappings; attributes come from the box or from messages.
TEST_F(Utility, RangeMappings) {
    const struct {
        const char* attrs;
        std::vector<float> in, out;
    } cases[] = {
        {"", {-1, 0, 1, 3}, {0, 0.5f, 1, 2}},
        {"@mode 1", {0, 0.25f, -1}, {0, 0.25f, -1}},
        {"@low 100 @high 1000", {-1, 0, 1}, {100, 550, 1000}},
        {"@low 5 @high 5", {-1, 0, 0.3f, 7}, {5, 5, 5, 5}},
        {"@low 5 @high 5 @mode 1", {-1, 0, 0.3f, 7}, {5, 5, 5, 5}},
        {"@low 1 @high 0 @mode 1", {0, 1}, {1, 0}},
        {"@mode 2", {0, 0.25f}, {0, 0.25f}},  // any nonzero mode is on
        {"1 2 foo @high 3", {-1, 1}, {0, 3}}, // plain arguments are ignored
    };
    for (const auto& c : cases) {
        auto box = make(std::string("vx.range~ ") + c.attrs, {true});
        const auto out = run(*box, c.in);
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_EQ(out[i], c.out[i]) << c.attrs << ": " << c.in[i];
    }
}

// Bit patterns where the gain and offset are rounded to float first and each
// sample is computed in double and rounded once; float arithmetic throughout
// would give the neighbouring value in some of these.
TEST_F(Utility, RangeRounding) {
    const float low1 = 0.1f, high1 = 0.7f, low2 = 0.1f, high2 = 0.4f;
    const struct {
        float low, high;
        int mode;
        uint32_t in, out;
    } cases[] = {
        {low1, high1, 0, 0x3f800000u, 0x3f333332u}, // 1 falls short of high: rounded offset
        {low1, high1, 0, 0xbf800000u, 0x3dccccccu},
        {low1, high1, 0, 0x3f451eb8u, 0x3f218937u}, // float arithmetic: 0x3f218936
        {low2, high2, 1, 0xbf630bb3u, 0xbe2a0e0bu}, // float arithmetic: 0xbe2a0e0c
        {low2, high2, 1, 0xbf548ba8u, 0xbe18a797u}, // float arithmetic: 0xbe18a796
    };
    for (const auto& c : cases) {
        auto box = make("vx.range~", {true});
        ASSERT_TRUE(box->set_attr("low", c.low));
        ASSERT_TRUE(box->set_attr("high", c.high));
        ASSERT_TRUE(box->set_attr("mode", c.mode));
        const float out = run(*box, {bits_float(c.in)})[0];
        EXPECT_EQ(float_bits(out), c.out) << std::hex << c.in;
    }
}

// Settings at and beyond the float range. Finite settings and a finite
// input never give an infinity or NaN: results beyond the float range, and
// infinite bounds, are the largest float of their sign; a NaN bound gives 0
// while it lasts. A NaN input stays NaN, an infinite one saturates like any
// result beyond the float range. Outputs that were finite before stay as
// they were (the -5 row). Expected bit patterns
// worked out apart from the code.
TEST_F(Utility, RangeAtTheFloatLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* attrs;
        float low, high; // written over the attributes where not 0
        std::vector<float> in;
        std::vector<uint32_t> out;
    } cases[] = {
        // The unipolar gain 6e38 is kept in double: 0 -> low, 1 -> high, 0.5 -> 0.
        {"@low -3e38 @high 3e38 @mode 1", 0, 0, {0, 1, 0.5f}, {0xFF61B1E6, 0x7F61B1E6, 0}},
        // 3 * 1e38 + 2e38 saturates; -5 * 1e38 + 2e38 fits.
        {"@low 1e38 @high 3e38", 0, 0, {3, -5}, {0x7F7FFFFF, 0xFF61B1E7}},
        // low -inf counts as -FLT_MAX: gain FLT_MAX / 2, offset -FLT_MAX / 2.
        {"@high 1", -inf, 0, {1, -1, 0}, {0, 0xFF7FFFFF, 0xFEFFFFFF}},
        {"", 0, nan, {0.5f, -1, 7}, {0, 0, 0}},
        {"@mode 1", nan, 0, {0.5f, -1, 7}, {0, 0, 0}},
        {"", 0, 0, {inf, -inf}, {0x7F7FFFFF, 0xFF7FFFFF}},
        {"", 0, 0, {nan}, {0x7FC00000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attrs << " " << c.low << " " << c.high);
        auto box = make(std::string("vx.range~ ") + c.attrs, {true});
        std::string err;
        if (c.low != 0) {
            EXPECT_TRUE(box->set_attr("low", c.low, &err)) << err;
        }
        if (c.high != 0) {
            EXPECT_TRUE(box->set_attr("high", c.high, &err)) << err;
        }
        const auto out = run(*box, c.in);
        for (size_t i = 0; i < c.in.size(); ++i) {
            if (std::isnan(bits_float(c.out[i])))
                EXPECT_TRUE(std::isnan(out[i])) << c.in[i];
            else
                EXPECT_EQ(float_bits(out[i]), c.out[i]) << c.in[i];
        }
    }
}

TEST_F(Utility, RangeAttributesTakeEffectAtNextVector) {
    auto box = make("vx.range~", {true});
    EXPECT_EQ(run(*box, {0.5f})[0], 0.75f);
    ASSERT_TRUE(box->set_attr("mode", 2));
    EXPECT_EQ(run(*box, {0.5f})[0], 0.5f);
    ASSERT_TRUE(box->set_attr("high", -3));
    EXPECT_EQ(run(*box, {0.5f})[0], -1.5f);
    EXPECT_EQ(box->get_attr("high"), -3.0);
    // Into silence and out of it again, and back to a setting used before.
    ASSERT_TRUE(box->set_attr("low", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(run(*box, {0.5f, 1})[1], 0.0f);
    ASSERT_TRUE(box->set_attr("low", 1));
    EXPECT_EQ(run(*box, {0.5f, 1})[1], -3.0f);
    ASSERT_TRUE(box->set_attr("mode", 0));
    ASSERT_TRUE(box->set_attr("low", 0));
    ASSERT_TRUE(box->set_attr("high", 1));
    EXPECT_EQ(run(*box, {0.5f})[0], 0.75f);
}

} // namespace
