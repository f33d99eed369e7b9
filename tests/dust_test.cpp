// Random impulses: threshold and scale, impulse amplitudes, densities from
// messages and signals, the rate of the signal chain, and the mean rate of
// impulses. Expected values come from a reference generator seeded as the
// first instance after a load is.
#include "host/host.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t first_seed = 0xEEF79411u;  // first instance after a load
constexpr uint32_t second_seed = 0x9A96CEF0u; // the one after it

// Mirror of the instance record, field for field.
struct dust_record {
    t_pxobject ob;
    int16_t density_connected;
    float density;
    float threshold;
    float scale;
    float sample_duration;
    rng_state rng;
};

// Uniform draws in [0, 1) of a reference generator: the top 23 bits as a
// fraction of 2^23.
struct Draws {
    rng_state r;
    explicit Draws(uint32_t seed = first_seed) { rng_init(r, seed); }
    float unit() { return float(double(rng_next(r) >> 9) / 8388608.0); }
};

struct DustClass {
    const char* name;
    int k; // amplitude factor
    const char* outlet_text;
};
const DustClass dust{"vx.dust~", 1, "(signal) Dust"};
const DustClass dust2{"vx.dust2~", 2, "(signal) dust2 out"};
const DustClass both[] = {dust, dust2};

// The impulse for draw z below the threshold.
float amplitude(int k, float z, float scale) {
    return k == 1 ? float(double(z) * double(scale)) : float(double(z) * double(scale) - 1.0);
}

bool same_bits(float a, float b) {
    return float_bits(a) == float_bits(b);
}

class Dust : public ::testing::Test {
  protected:
    vxhost::Host host;

    // The first box of its class after a fresh load, its chain built.
    std::unique_ptr<vxhost::Box> fresh(const std::string& name, const std::string& args = "",
                                       float sr = 44100.0f, std::vector<bool> connected = {},
                                       int vector_size = 64) {
        host.set_sample_rate(sr);
        host.set_vector_size(vector_size);
        std::string error;
        EXPECT_TRUE(host.reload_class(name, &error)) << error;
        auto box = host.create(args.empty() ? name : name + " " + args, &error);
        EXPECT_TRUE(box) << name << " " << args << ": " << error;
        if (box) box->dsp(connected);
        return box;
    }

    static std::vector<float> render(vxhost::Box& box, size_t samples) {
        std::vector<float> out;
        while (out.size() < samples) {
            EXPECT_TRUE(box.perform());
            out.insert(out.end(), box.output(), box.output() + box.vector_size());
        }
        out.resize(samples);
        return out;
    }

    // Checks `out` against draws of `d` under the given threshold and scale;
    // returns the index of the first mismatch or -1.
    static long first_mismatch(const std::vector<float>& out, Draws& d, int k, float threshold,
                               float scale) {
        for (size_t i = 0; i < out.size(); ++i) {
            const float z = d.unit();
            const float want = z < threshold ? amplitude(k, z, scale) : 0.0f;
            if (!same_bits(out[i], want)) return long(i);
        }
        return -1;
    }
};

TEST_F(Dust, RegistersAsSpecified) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        const vxhost::ClassInfo* info = host.load_class(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->arg_type, vxhost::ArgType::optional_float);
        EXPECT_EQ(info->methods, (std::vector<std::string>{"dsp", "assist", "float", "int"}));
        EXPECT_TRUE(info->signal_class);
        EXPECT_TRUE(info->registered);
        EXPECT_EQ(size_t(info->instance_size), sizeof(dust_record));
        auto box = host.create(c.name);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->signal_inlets(), 1);
        EXPECT_EQ(box->assist(1, 0), "(signal/float) density");
        EXPECT_EQ(box->assist(1, 5), "(signal/float) density");
        EXPECT_EQ(box->assist(2, 0), c.outlet_text);
        EXPECT_EQ(box->assist(0, 3), c.outlet_text);
    }
}

TEST_F(Dust, SeedsFromTheStreamAndAFailedAllocationConsumesNone) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.reload_class(c.name));
        host.fail_next_alloc();
        EXPECT_FALSE(host.create(c.name));
        auto first = host.create(std::string(c.name) + " 44100");
        auto second = host.create(std::string(c.name) + " 44100");
        ASSERT_TRUE(first && second);
        first->dsp();
        second->dsp();
        Draws d1(first_seed), d2(second_seed);
        EXPECT_EQ(first_mismatch(render(*first, 256), d1, c.k, 1.0f, float(c.k)), -1);
        EXPECT_EQ(first_mismatch(render(*second, 256), d2, c.k, 1.0f, float(c.k)), -1);
    }
}

TEST_F(Dust, DisabledOrEmptyVectorChangesNothing) {
    for (const auto& c : both) {
        for (int vector_size : {64, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << " vector size " << vector_size);
            auto box = fresh(c.name, "5000", 44100, {true}, vector_size);
            ASSERT_TRUE(box);
            if (vector_size) box->set_disabled(true);
            std::vector<char> before(static_cast<const char*>(box->object()),
                                     static_cast<const char*>(box->object()) + sizeof(dust_record));
            for (int i = 0; i <= vector_size; ++i)
                box->output()[i] = 7.0f;
            box->input(0)[0] = 100.0f; // a new density, were it read
            EXPECT_TRUE(box->perform());
            for (int i = 0; i <= vector_size; ++i)
                ASSERT_EQ(box->output()[i], 7.0f) << i;
            EXPECT_EQ(std::memcmp(before.data(), box->object(), sizeof(dust_record)), 0);
        }
    }
}

// threshold = density times the float nearest 1/rate; scale = K / threshold.
float threshold_of(double density, double sample_rate) {
    return float(double(float(density)) * double(float(1.0 / sample_rate)));
}

TEST_F(Dust, ThresholdScaleAndImpulses) {
    // Large thresholds with scales that are not powers of two, where impulse
    // amplitudes need all the bits of the double product.
    const float t30k = threshold_of(30000, 44100), t40k = threshold_of(40000, 48000);
    struct Case {
        const DustClass& c;
        const char* args;
        float sample_rate;
        uint32_t threshold_bits;
        float scale;
    } cases[] = {
        {dust, "50", 44100, 0x3A949B93u, 882.0f},
        {dust2, "50", 44100, 0x3A949B93u, 1764.0f},
        // Density equal to the rate: threshold exactly 1, every sample an impulse.
        {dust, "22050", 22050, float_bits(1.0f), 1.0f},
        {dust, "32000", 32000, float_bits(1.0f), 1.0f},
        {dust, "44100", 44100, float_bits(1.0f), 1.0f},
        {dust, "48000", 48000, float_bits(1.0f), 1.0f},
        {dust, "88200", 88200, float_bits(1.0f), 1.0f},
        {dust, "96000", 96000, float_bits(1.0f), 1.0f},
        {dust2, "22050", 22050, float_bits(1.0f), 2.0f},
        {dust2, "32000", 32000, float_bits(1.0f), 2.0f},
        {dust2, "44100", 44100, float_bits(1.0f), 2.0f},
        {dust2, "48000", 48000, float_bits(1.0f), 2.0f},
        {dust2, "88200", 88200, float_bits(1.0f), 2.0f},
        {dust2, "96000", 96000, float_bits(1.0f), 2.0f},
        // Nothing at 0 or below, and no density at all by default.
        {dust, "", 44100, float_bits(0.0f), 0.0f},
        {dust2, "0", 44100, float_bits(0.0f), 0.0f},
        {dust2, "-50", 44100, 0xBA949B93u, 0.0f},
        {dust, "30000", 44100, float_bits(t30k), float(1 / double(t30k))},
        {dust2, "30000", 44100, float_bits(t30k), float(2 / double(t30k))},
        {dust2, "40000", 48000, float_bits(t40k), float(2 / double(t40k))},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.c.name << " " << t.args << " at " << t.sample_rate);
        auto box = fresh(t.c.name, t.args, t.sample_rate);
        ASSERT_TRUE(box);
        const auto* x = box->as<dust_record>();
        EXPECT_EQ(x->density, float(std::atof(t.args)));
        EXPECT_EQ(float_bits(x->sample_duration), float_bits(float(1.0 / t.sample_rate)));
        EXPECT_EQ(float_bits(x->threshold), t.threshold_bits);
        EXPECT_EQ(x->scale, t.scale);
        Draws d;
        const auto out = render(*box, 4096);
        EXPECT_EQ(first_mismatch(out, d, t.c.k, bits_float(t.threshold_bits), t.scale), -1);
        if (t.threshold_bits == float_bits(1.0f)) {
            // z for dust~, 2z - 1 for dust2~.
            Draws z;
            for (size_t i = 0; i < 64; ++i)
                ASSERT_EQ(out[i], t.c.k == 1 ? z.unit() : 2.0f * z.unit() - 1.0f) << i;
        }
    }
}

TEST_F(Dust, DensityAboveTheRateConfinesTheAmplitudes) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "100000");
        ASSERT_TRUE(box);
        const float threshold = box->as<dust_record>()->threshold;
        EXPECT_GT(threshold, 2.0f);
        const auto out = render(*box, 8192);
        Draws d;
        const float low = c.k == 1 ? 0.0f : -1.0f, high = float(c.k) / threshold + low;
        for (size_t i = 0; i < out.size(); ++i) {
            const float z = d.unit();
            ASSERT_GE(out[i], low) << i;
            ASSERT_LT(out[i], high) << i;
            if (z > 0) {
                ASSERT_NE(out[i], 0.0f) << i; // every sample an impulse
            }
        }
    }
}

TEST_F(Dust, IntAndFloatMessagesSetTheSameDensity) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto by_int = fresh(c.name, "50");
        auto by_float = host.create(c.name);
        ASSERT_TRUE(by_int && by_float);
        by_int->send_int(3);
        by_float->send_float(3.0);
        const auto *a = by_int->as<dust_record>(), *b = by_float->as<dust_record>();
        EXPECT_EQ(a->density, 3.0f);
        EXPECT_EQ(float_bits(a->threshold), float_bits(b->threshold));
        EXPECT_EQ(float_bits(a->scale), float_bits(b->scale));
        EXPECT_EQ(float_bits(a->threshold), float_bits(float(3.0 * double(a->sample_duration))));
        EXPECT_EQ(a->scale, float(c.k / double(a->threshold)));
        by_int->send_int(-4);
        EXPECT_EQ(a->density, -4.0f);
        EXPECT_EQ(a->scale, 0.0f);
    }
}

// The generator takes one step per sample whatever the density, so turning
// the density up continues the same sequence of draws.
TEST_F(Dust, SilentAtDensityZeroWhileTheGeneratorAdvances) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name);
        ASSERT_TRUE(box);
        const auto silent = render(*box, 1024);
        for (size_t i = 0; i < silent.size(); ++i)
            ASSERT_EQ(float_bits(silent[i]), 0u) << i;
        box->send_int(44100);
        Draws d;
        for (int i = 0; i < 1024; ++i)
            d.unit();
        EXPECT_EQ(first_mismatch(render(*box, 1024), d, c.k, 1.0f, float(c.k)), -1);
    }
}

TEST_F(Dust, SignalDensityComesFromTheFirstSampleAndStays) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "0", 44100, {true});
        ASSERT_TRUE(box);
        const auto* x = box->as<dust_record>();
        Draws d;
        float* in = box->input(0);
        // First sample 44100: every sample of the vector is an impulse.
        in[0] = 44100;
        for (int i = 1; i < 64; ++i)
            in[i] = 0;
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, 1.0f, float(c.k)), -1);
        EXPECT_EQ(x->density, 44100.0f);
        EXPECT_EQ(x->threshold, 1.0f);
        // First sample 0: silence, though the rest would ask for impulses.
        in[0] = 0;
        for (int i = 1; i < 64; ++i)
            in[i] = 44100;
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, 0.0f, 0.0f), -1);
        // A NaN density never gives an impulse.
        in[0] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(first_mismatch(render(*box, 128), d, c.k, 0.0f, 0.0f), -1);
        EXPECT_TRUE(std::isnan(x->density));
        EXPECT_EQ(x->scale, 0.0f);
        // While connected, messages are overridden by the signal each vector.
        in[0] = 44100;
        box->send_float(0);
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, 1.0f, float(c.k)), -1);
        // The last signal density stays once the signal is gone.
        box->dsp({false});
        EXPECT_EQ(x->density_connected, 0);
        EXPECT_EQ(x->density, 44100.0f);
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, 1.0f, float(c.k)), -1);
    }
}

// Density is impulses per second at the rate the chain runs at, not only at
// the rate of creation; at an unchanged rate nothing differs.
TEST_F(Dust, DspFollowsTheRateOfTheChain) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "50", 44100);
        ASSERT_TRUE(box);
        const auto* x = box->as<dust_record>();
        box->dsp();
        EXPECT_EQ(float_bits(x->threshold), 0x3A949B93u);
        EXPECT_EQ(x->scale, 441.0f * 2 * float(c.k));
        host.set_sample_rate(88200);
        box->dsp();
        EXPECT_EQ(float_bits(x->sample_duration), float_bits(float(1.0 / 88200.0)));
        EXPECT_EQ(float_bits(x->threshold), float_bits(float(50.0 * double(float(1.0 / 88200.0)))));
        EXPECT_EQ(x->scale, float(c.k / double(x->threshold)));
        // Still 50 per second: 100 seconds at 88200 Hz give about 5000.
        const auto out = render(*box, 88200 * 100);
        const long count = std::count_if(out.begin(), out.end(), [](float v) { return v != 0; });
        EXPECT_NEAR(double(count), 5000.0, 5 * std::sqrt(5000.0));
        host.set_sample_rate(44100);
        box->dsp();
        EXPECT_EQ(float_bits(x->threshold), 0x3A949B93u);
    }
}

// Over 200 seconds at density 50, the count of impulses (about 10000, standard
// deviation about 100) and their mean amplitude. The seed is fixed, so the
// outcome never changes from run to run.
TEST_F(Dust, DensityFiftyGivesAboutFiftyImpulsesPerSecond) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "50", 44100, {}, 512);
        ASSERT_TRUE(box);
        const auto out = render(*box, 44100 * 200);
        long count = 0;
        double sum = 0;
        for (float v : out) {
            if (v == 0) continue;
            ++count;
            sum += v;
            ASSERT_GE(v, c.k == 1 ? 0.0f : -1.0f);
            ASSERT_LT(v, 1.0f);
        }
        EXPECT_NEAR(double(count), 10000.0, 500.0);
        // Uniform amplitudes: mean 0.5 or 0, standard error below 0.006.
        EXPECT_NEAR(sum / double(count), c.k == 1 ? 0.5 : 0.0, 0.05);
    }
}

} // namespace
