// Random impulses: threshold and scale, impulse amplitudes, densities from
// messages and signals, the rate of the signal chain, and the mean rate of
// impulses. Draws come from a reference generator seeded as the first
// instance after a load is; impulse amplitudes below full density are bit
// patterns worked out offline in exact arithmetic.
#include "dust/dust.h"
#include "fixture.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vxtest::render;
using vxtest::send_seed;

constexpr uint32_t first_seed = 0xEEF79411u;  // first instance after a load
constexpr uint32_t second_seed = 0x9A96CEF0u; // the one after it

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

// The impulse for draw z at threshold 1 (density equal to the rate): z for
// vx.dust~, 2z - 1 for vx.dust2~, both exact as z is a multiple of 2^-23.
float full_density_impulse(int k, float z) {
    return k == 1 ? z : 2.0f * z - 1.0f;
}

bool same_bits(float a, float b) {
    return float_bits(a) == float_bits(b);
}

// The sample for draw z at a threshold and scale: 0 unless z is below the
// threshold; then z * scale (vx.dust~) or z * scale - 1 (vx.dust2~), in
// double and rounded once.
float impulse_at(int k, float z, float threshold, float scale) {
    if (!(z < threshold)) return 0.0f;
    return k == 1 ? float(double(z) * double(scale)) : float(double(z) * double(scale) - 1.0);
}

// Every test runs in both signal chains, 32-bit and 64-bit (the parameter).
class Dust : public vxtest::BothChains {
  protected:
    // Checks `out` against draws of `d`, each an impulse (full density) or
    // silence; returns the index of the first mismatch or -1.
    static long first_mismatch(const std::vector<float>& out, Draws& d, int k, bool full) {
        for (size_t i = 0; i < out.size(); ++i) {
            const float z = d.unit();
            const float want = full ? full_density_impulse(k, z) : 0.0f;
            if (!same_bits(out[i], want)) return long(i);
        }
        return -1;
    }

    // The same at a given threshold and scale.
    static long first_mismatch_at(const std::vector<float>& out, Draws& d, int k, float threshold,
                                  float scale) {
        for (size_t i = 0; i < out.size(); ++i)
            if (!same_bits(out[i], impulse_at(k, d.unit(), threshold, scale))) return long(i);
        return -1;
    }
};

TEST_P(Dust, RegistersAsSpecified) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        const vxhost::ClassInfo* info = host.load_class(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->arg_type, vxhost::ArgType::optional_float);
        EXPECT_EQ(info->methods,
                  (std::vector<std::string>{"dsp", "assist", "dsp64", "float", "int", "seed"}));
        EXPECT_TRUE(info->signal_class);
        EXPECT_TRUE(info->registered);
        EXPECT_GE(size_t(info->instance_size), sizeof(t_pxobject)); // room for the header
        auto box = host.create(c.name);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->signal_inlets(), 1);
        EXPECT_EQ(box->assist(1, 0), "(signal/float) density");
        EXPECT_EQ(box->assist(1, 5), "(signal/float) density");
        EXPECT_EQ(box->assist(2, 0), c.outlet_text);
        EXPECT_EQ(box->assist(0, 3), c.outlet_text);
    }
}

TEST_P(Dust, SeedsFromTheStreamAndAFailedAllocationConsumesNone) {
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
        EXPECT_EQ(first_mismatch(render(*first, 256), d1, c.k, true), -1);
        EXPECT_EQ(first_mismatch(render(*second, 256), d2, c.k, true), -1);
    }
}

// The first samples of a render, as bit patterns; 0 where no impulse.
using FirstSamples = std::array<uint32_t, 12>;
constexpr FirstSamples silent_start{};

TEST_P(Dust, ThresholdScaleAndImpulses) {
    struct Case {
        const DustClass& c;
        const char* args;
        float sample_rate;
        uint32_t threshold_bits, scale_bits;
        FirstSamples first;    // the first 12 samples
        long impulse;          // index of the first impulse, -1 when none
        uint32_t impulse_bits; // and its amplitude
    } cases[] = {
        {dust, "50", 44100, 0x3A949B93u, float_bits(882.0f), silent_start, 1364, 0x3ED51FF8u},
        {dust2, "50", 44100, 0x3A949B93u, float_bits(1764.0f), silent_start, 1364, 0xBE2B8020u},
        // Nothing at 0 or below, and no density at all by default.
        {dust, "", 44100, float_bits(0.0f), float_bits(0.0f), silent_start, -1, 0},
        {dust2, "0", 44100, float_bits(0.0f), float_bits(0.0f), silent_start, -1, 0},
        {dust2, "-50", 44100, 0xBA949B93u, float_bits(0.0f), silent_start, -1, 0},
        // Large thresholds with scales that are not powers of two, where
        // impulse amplitudes need all the bits of the double product.
        {dust,
         "30000",
         44100,
         0x3F2E2650u,
         0x3FBC28F6u,
         {0, 0, 0x3F132CBEu, 0x3DC4EE34u, 0, 0, 0, 0x3E9294ECu, 0x3F644606u, 0, 0x3F343828u,
          0x3F03522Au},
         2,
         0x3F132CBEu},
        {dust2,
         "30000",
         44100,
         0x3F2E2650u,
         0x403C28F6u,
         {0, 0, 0x3E1965F3u, 0xBF4EC473u, 0, 0, 0, 0xBEDAD629u, 0x3F488C0Du, 0, 0x3ED0E0A1u,
          0x3CD48A9Au},
         2,
         0x3E1965F3u},
        {dust2,
         "40000",
         48000,
         0x3F555555u,
         0x4019999Au,
         {0, 0, 0xBD7B6F29u, 0xBF57CF63u, 0, 0, 0x3F6E67E3u, 0xBF085769u, 0x3EE9620Cu, 0,
          0x3E18F15Du, 0xBE2664CBu},
         2,
         0xBD7B6F29u},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.c.name << " " << t.args << " at " << t.sample_rate);
        auto box = fresh(t.c.name, t.args, t.sample_rate);
        ASSERT_TRUE(box);
        const auto out = render(*box, 4096);
        for (size_t i = 0; i < t.first.size(); ++i)
            EXPECT_EQ(float_bits(out[i]), t.first[i]) << i;
        const auto hit = std::find_if(out.begin(), out.end(), [](float v) { return v != 0; });
        EXPECT_EQ(hit == out.end() ? -1L : long(hit - out.begin()), t.impulse);
        if (hit != out.end()) {
            EXPECT_EQ(float_bits(*hit), t.impulse_bits);
        }
        // An impulse exactly where the draw falls below the threshold, each
        // the draw times the scale worked out for the density and rate.
        Draws d;
        EXPECT_EQ(first_mismatch_at(out, d, t.c.k, bits_float(t.threshold_bits),
                                    bits_float(t.scale_bits)),
                  -1);
    }
}

// Density equal to the rate: threshold exactly 1, every sample an impulse,
// z for vx.dust~ and 2z - 1 for vx.dust2~.
TEST_P(Dust, DensityEqualToTheRateGivesAnImpulseAtEverySample) {
    for (const auto& c : both) {
        for (float rate : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
            auto box = fresh(c.name, std::to_string(int(rate)), rate);
            ASSERT_TRUE(box);
            Draws d;
            EXPECT_EQ(first_mismatch(render(*box, 4096), d, c.k, true), -1);
        }
    }
}

TEST_P(Dust, DensityAboveTheRateConfinesTheAmplitudes) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "100000");
        ASSERT_TRUE(box);
        // density times one over the rate, each rounded to a float
        const float threshold = float(100000.0 * double(float(1.0 / 44100.0)));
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

TEST_P(Dust, IntAndFloatMessagesSetTheSameDensity) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        // Each box the first after a load, so both draw the same sequence.
        auto by_int = fresh(c.name, "50");
        ASSERT_TRUE(by_int);
        by_int->send_int(3);
        const auto from_int = render(*by_int, 88256);
        auto by_float = fresh(c.name);
        ASSERT_TRUE(by_float);
        by_float->send_float(3.0);
        const auto from_float = render(*by_float, 88256);
        EXPECT_EQ(std::memcmp(from_int.data(), from_float.data(), 88256 * sizeof(float)), 0);
        // 3 / 44100: threshold 0x388EA9D4, scale k / threshold.
        Draws d;
        EXPECT_EQ(first_mismatch_at(from_int, d, c.k, bits_float(0x388EA9D4u),
                                    bits_float(c.k == 1 ? 0x4665B001u : 0x46E5B001u)),
                  -1);
        EXPECT_GT(std::count_if(from_int.begin(), from_int.end(), [](float v) { return v != 0; }),
                  0);
        // A negative density: no impulse (and no division by its threshold).
        by_int->send_int(-4);
        EXPECT_EQ(first_mismatch(render(*by_int, 4096), d, c.k, false), -1);
    }
}

// The generator takes one step per sample whatever the density, so turning
// the density up continues the same sequence of draws.
TEST_P(Dust, SilentAtDensityZeroWhileTheGeneratorAdvances) {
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
        EXPECT_EQ(first_mismatch(render(*box, 1024), d, c.k, true), -1);
    }
}

// A host may hand the outlet the inlet's own vector. The density must be read
// before the first output sample overwrites it: in place, both classes give
// what they give with separate vectors.
TEST_P(Dust, InPlaceVectorsGiveTheSameOutput) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(vxtest::expect_same_in_place(
            host, [&] { return fresh(c.name, "0", 44100, {true}); }, 24,
            [](int v, float* in) {
                const float densities[] = {44100.0f, 0.0f, 5000.0f};
                std::fill(in, in + 64, densities[v % 3]);
            }));
    }
}

TEST_P(Dust, SignalDensityComesFromTheFirstSampleAndStays) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "0", 44100, {true});
        ASSERT_TRUE(box);
        Draws d;
        float* in = box->input(0);
        // First sample 44100: every sample of the vector is an impulse.
        in[0] = 44100;
        for (int i = 1; i < 64; ++i)
            in[i] = 0;
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, true), -1);
        // First sample 0: silence, though the rest would ask for impulses.
        in[0] = 0;
        for (int i = 1; i < 64; ++i)
            in[i] = 44100;
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, false), -1);
        // A NaN density never gives an impulse.
        in[0] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(first_mismatch(render(*box, 128), d, c.k, false), -1);
        // While connected, messages are overridden by the signal each vector.
        in[0] = 44100;
        box->send_float(0);
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, true), -1);
        // The last signal density stays once the signal is gone, and the
        // input is no longer read.
        box->dsp({false});
        in[0] = 0;
        EXPECT_EQ(first_mismatch(render(*box, 64), d, c.k, true), -1);
    }
}

// Density is impulses per second at the rate the chain runs at, not only at
// the rate of creation; at an unchanged rate nothing differs.
TEST_P(Dust, DspFollowsTheRateOfTheChain) {
    for (const auto& c : both) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, "50", 44100);
        ASSERT_TRUE(box);
        box->dsp();
        // 50 / 44100: threshold 0x3A949B93, scale k * 882 (700 vectors).
        Draws d;
        EXPECT_EQ(first_mismatch_at(render(*box, 44800), d, c.k, bits_float(0x3A949B93u),
                                    441.0f * 2 * float(c.k)),
                  -1);
        // At 88200 Hz the sample duration is 0x373E37C6, the threshold half
        // as much and the scale twice as much.
        host.set_sample_rate(88200);
        box->dsp();
        EXPECT_EQ(float_bits(float(50.0 * double(bits_float(0x373E37C6u)))), 0x3A149B93u);
        // Still 50 per second: 100 seconds at 88200 Hz give about 5000 (whole
        // vectors, so that the reference draws keep in step).
        const auto out = render(*box, 64 * 137813);
        EXPECT_EQ(first_mismatch_at(out, d, c.k, bits_float(0x3A149B93u), 1764.0f * float(c.k)),
                  -1);
        const long count = std::count_if(out.begin(), out.end(), [](float v) { return v != 0; });
        EXPECT_NEAR(double(count), 5000.0, 5 * std::sqrt(5000.0));
        host.set_sample_rate(44100);
        box->dsp();
        EXPECT_EQ(first_mismatch_at(render(*box, 44800), d, c.k, bits_float(0x3A949B93u),
                                    441.0f * 2 * float(c.k)),
                  -1);
    }
}

// After `seed N` the next vector draws what a generator freshly initialised
// with N draws; density, threshold and scale stay.
TEST_P(Dust, SeedRestartsTheGeneratorAtTheNextVector) {
    for (const auto& c : both) {
        for (t_atom_long seed : {t_atom_long(12345), t_atom_long(-1), t_atom_long(0)}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            auto box = fresh(c.name, "44100");
            ASSERT_TRUE(box);
            Draws old;
            EXPECT_EQ(first_mismatch(render(*box, 64), old, c.k, true), -1);
            send_seed(*box, seed);
            // Three vectors: the density stays full, and the seed is taken
            // once (a second restart would repeat the first vector's draws).
            Draws d{uint32_t(seed)}; // -1 seeds as 0xFFFFFFFF
            EXPECT_EQ(first_mismatch(render(*box, 192), d, c.k, true), -1);
        }
    }
}

// Draws come in chunks of a few hundred words: the output does not depend on
// the vector size, nor on a change of it between two dsp calls.
TEST_P(Dust, OutputIsTheSameAtEveryVectorSize) {
    const size_t samples = 3 * 4096 + 5;
    for (const auto& c : both) {
        for (const char* density : {"50", "30000", "44100"}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << density);
            auto reference = fresh(c.name, density, 44100, {}, 64);
            ASSERT_TRUE(reference);
            const auto want = render(*reference, samples);
            if (std::string(density) == "44100") {
                Draws d;
                EXPECT_EQ(first_mismatch(want, d, c.k, true), -1);
            }
            for (int vector_size : {1, 3, 100, 256, 300, 4096}) {
                SCOPED_TRACE(testing::Message() << "vector size " << vector_size);
                auto box = fresh(c.name, density, 44100, {}, vector_size);
                ASSERT_TRUE(box);
                const auto got = render(*box, samples);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), samples * sizeof(float)), 0);
            }
            // 1000 samples at 100, then the rest at 4096 after a new dsp call.
            auto box = fresh(c.name, density, 44100, {}, 100);
            ASSERT_TRUE(box);
            auto got = render(*box, 1000);
            host.set_vector_size(4096);
            box->dsp();
            const auto rest = render(*box, samples - 1000);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(std::memcmp(got.data(), want.data(), samples * sizeof(float)), 0);
        }
    }
}

// Over 200 seconds at density 50, the count of impulses (about 10000, standard
// deviation about 100) and their mean amplitude. The seed is fixed, so the
// outcome never changes from run to run.
TEST_P(Dust, DensityFiftyGivesAboutFiftyImpulsesPerSecond) {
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

INSTANTIATE_TEST_SUITE_P(Chains, Dust, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "chain" + std::to_string(info.param);
                         });

} // namespace
