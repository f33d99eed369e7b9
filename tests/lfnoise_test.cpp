// Low-frequency noise: segment lengths, the frequency of a vector, segments
// across vectors, and the values of the step, linear and quadratic classes.
// Held values come from a reference generator seeded as the first instance
// after a load is; ramp and curve samples are bit patterns worked out
// offline in exact arithmetic from the description of the classes. Where a
// segment ends is shown through the output, against a small sample-by-sample
// model of each class written out here.
#include "core/rng/rng.h"
#include "fixture.h"
#include "host/host.h"
#include "lfnoise/segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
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
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// Raw draws of a reference generator.
struct Draws {
    rng_state r;
    explicit Draws(uint32_t seed = first_seed) { rng_init(r, seed); }
    uint32_t next() { return rng_next(r); }
    // Uniform in [-1, 1): the top 23 bits as a fraction of 2^22, minus 1.
    float bipolar() { return float(double(next() >> 9) / 4194304.0 - 1.0); }
    float sign() { return (next() >> 31) ? -1.0f : 1.0f; }
};

// One class written out sample by sample: a segment starts when the last
// one has produced all its samples, its length one period of the vector's
// frequency (at least 0.001 Hz), truncated and raised to the minimum; then
// per sample the step classes hold, lfnoise1 adds its slope and lfnoise2 adds
// its curve to the slope and the slope to the level.
struct Model {
    enum Kind { step, clip, linear, quadratic } kind;
    Draws d;
    float sample_rate;
    int32_t left = 0; // samples left in the segment
    float level = 0, slope = 0, curve = 0, next_value = 0, next_midpoint = 0;

    Model(const std::string& name, float rate, uint32_t seed = first_seed)
        : kind(name == "vx.lfclipnoise~" ? clip
               : name == "vx.lfnoise1~"  ? linear
               : name == "vx.lfnoise2~"  ? quadratic
                                         : step),
          d(seed), sample_rate(rate) {
        if (kind == linear) level = d.bipolar();
        if (kind == quadratic) {
            next_value = d.bipolar();
            next_midpoint = float(double(next_value) * 0.5);
        }
    }

    int32_t length(float freq) const {
        const float f = freq > 0.001f ? freq : 0.001f;
        const double rate = kind == clip ? std::trunc(double(sample_rate)) : double(sample_rate);
        const double q = rate / double(f);
        const int32_t minimum = kind == quadratic ? 2 : 1;
        const int32_t n = q >= 2147483647.0 ? int32_max : int32_t(q);
        return n < minimum ? minimum : n;
    }

    float sample(float freq) {
        if (left <= 0) {
            left = length(freq);
            if (kind == step) level = d.bipolar();
            if (kind == clip) level = d.sign();
            if (kind == linear) slope = float((double(d.bipolar()) - double(level)) / double(left));
            if (kind == quadratic) {
                const float value = next_value;
                next_value = d.bipolar();
                level = next_midpoint;
                next_midpoint = float((double(next_value) + double(value)) * 0.5);
                const double l = double(float(left));
                curve = float(2.0 * ((double(next_midpoint) - double(level)) - l * double(slope)) /
                              (l * l + l));
            }
        }
        const float out = level;
        if (kind == linear) level = level + slope;
        if (kind == quadratic) {
            slope = slope + curve;
            level = level + slope;
        }
        --left;
        return out;
    }

    // The generator restarted with `seed`; nothing else changes.
    void seed(uint32_t seed) { d = Draws(seed); }
};

// Index of the first of `n` samples (from `from` on) where a box's output
// differs from the model's at the vector frequency `freq`, or -1.
long first_mismatch(const float* out, Model& m, float freq, int n, long from = 0) {
    long at = -1;
    for (int i = 0; i < n; ++i) {
        const float want = m.sample(freq);
        if (at < 0 && std::memcmp(&out[i], &want, sizeof want) != 0) at = from + i;
    }
    return at;
}

// Index of the first difference to the bit, or -1.
long first_mismatch(const std::vector<float>& got, const std::vector<float>& want) {
    for (size_t i = 0; i < want.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) return long(i);
    return -1;
}

// Every test runs in both signal chains, 32-bit and 64-bit (the parameter).
class LfNoise : public vxtest::BothChains {
  protected:
    // Runs `vectors` vectors at the vector frequency `freq` (also written to
    // the inlet), each checked against the model; the first mismatch, or -1.
    static long follow(vxhost::Box& box, Model& m, float freq, int vectors = 1) {
        for (int v = 0; v < vectors; ++v) {
            for (int i = 0; i < box.vector_size(); ++i)
                box.input(0)[i] = freq;
            EXPECT_TRUE(box.perform());
            const long at = first_mismatch(box.output(), m, freq, box.vector_size());
            if (at >= 0) return long(v) * box.vector_size() + at;
        }
        return -1;
    }
};

// ------------------------------------------------------------ segment_length

struct LengthCase {
    float sample_rate, freq;
    int32_t minimum, plain, whole; // segment_length, segment_length_whole_rate
};

TEST(SegmentLength, TruncatesOnePeriodAndClamps) {
    const LengthCase cases[] = {
        {44100, 500, 1, 88, 88},
        {48000, 500, 1, 96, 96},
        {44100, 500, 2, 88, 88},
        // At or below 0.001 (and NaN) the frequency counts as the float 0.001.
        {44100, 0, 1, 44099997, 44099997},
        {44100, -7, 1, 44099997, 44099997},
        {44100, nan_f, 1, 44099997, 44099997},
        {44100, 1e-20f, 1, 44099997, 44099997},
        {44100, 0.001f, 1, 44099997, 44099997},
        // One period or less: raised to the minimum.
        {44100, 44100, 1, 1, 1},
        {44100, 1e6f, 1, 1, 1},
        {44100, inf_f, 1, 1, 1},
        {0, 500, 1, 1, 1},
        {44100, 30000, 2, 2, 2},
        {44100, 44100, 2, 2, 2},
        // The whole-number rule drops the fraction of the rate first.
        {44100.5f, 0.5f, 1, 88201, 88200},
        {44100.5f, 22050.25f, 1, 2, 1},
        {44100.5f, 500, 1, 88, 88},
        // Quotients beyond 32 bits give the largest count.
        {2147483520.0f, 1, 1, 2147483520, 2147483520},
        {2147483648.0f, 1, 1, int32_max, int32_max},
        {44100, 1e-30f, 1, 44099997, 44099997},
        {3e6f, 0, 1, int32_max, int32_max},
        {1e30f, 500, 1, int32_max, int32_max},
        {inf_f, 500, 1, int32_max, int32_max},
        // A NaN or negative quotient gives the minimum.
        {nan_f, 500, 1, 1, 1},
        {nan_f, 500, 2, 2, 2},
        {-44100, 500, 1, 1, 1},
        {-1e30f, 0, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rate " << c.sample_rate << " freq " << c.freq << " min " << c.minimum);
        EXPECT_EQ(segment_length(c.sample_rate, c.freq, c.minimum), c.plain);
        EXPECT_EQ(segment_length_whole_rate(c.sample_rate, c.freq, c.minimum), c.whole);
    }
    EXPECT_EQ(float_bits(lfnoise_min_freq), 0x3A83126Fu);
}

// ------------------------------------------------------------ registration, lifecycle

struct ClassCase {
    const char* name;
    const char* outlet_text;
};
const ClassCase classes[] = {
    {"vx.lfnoise0~", "(signal) lfnoise"},
    {"vx.lfclipnoise~", "(signal) lfclipnoise"},
    {"vx.lfnoise1~", "(signal) lfnoise"},
    {"vx.lfnoise2~", "(signal) lfnoise"},
};

TEST_P(LfNoise, RegistersAsSpecified) {
    for (size_t k = 0; k < std::size(classes); ++k) {
        SCOPED_TRACE(classes[k].name);
        const vxhost::ClassInfo* info = host.load_class(classes[k].name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->arg_type, vxhost::ArgType::optional_float);
        EXPECT_EQ(info->methods,
                  (std::vector<std::string>{"dsp", "assist", "dsp64", "float", "seed"}));
        EXPECT_TRUE(info->signal_class);
        EXPECT_TRUE(info->registered);
        EXPECT_TRUE(info->attributes.empty());
        EXPECT_GE(size_t(info->instance_size), sizeof(t_pxobject)); // room for the header
        auto box = host.create(classes[k].name);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->signal_inlets(), 1);
        EXPECT_EQ(box->assist(1, 0), "(signal/float) set freq");
        EXPECT_EQ(box->assist(1, 3), "(signal/float) set freq");
        EXPECT_EQ(box->assist(2, 0), classes[k].outlet_text);
        EXPECT_EQ(box->assist(7, 2), classes[k].outlet_text);
    }
}

TEST_P(LfNoise, SeedsFromTheStreamAndAFailedAllocationConsumesNone) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.reload_class(c.name));
        host.fail_next_alloc();
        EXPECT_FALSE(host.create(c.name));
        auto first = host.create(c.name);
        auto second = host.create(c.name);
        ASSERT_TRUE(first && second);
        // lfnoise1 and lfnoise2 draw once at creation; the step classes at
        // their first sample. The model draws the same way.
        Model first_model(c.name, 44100, first_seed), second_model(c.name, 44100, second_seed);
        first->dsp();
        second->dsp();
        EXPECT_EQ(follow(*first, first_model, 500, 5), -1);
        EXPECT_EQ(follow(*second, second_model, 500, 5), -1);
    }
}

// ------------------------------------------------------------ step noise

struct StepCase {
    const char* text;
    float sample_rate;
    bool sign;       // lfclipnoise: +1 / -1
    int32_t segment; // samples per held value
};

TEST_P(LfNoise, StepClassesHoldEachDrawForOneSegment) {
    const StepCase cases[] = {
        {"vx.lfnoise0~", 44100, false, 88},
        {"vx.lfnoise0~", 48000, false, 96},
        {"vx.lfnoise0~ 0", 44100, false, 88},
        {"vx.lfnoise0~ -3", 44100, false, 88},
        {"vx.lfclipnoise~", 44100, true, 88},
        {"vx.lfclipnoise~ -1", 48000, true, 96},
        {"vx.lfnoise0~ 1000", 44100, false, 44},
        // At or above the sample rate: a new value at every sample.
        {"vx.lfnoise0~ 44100", 44100, false, 1},
        {"vx.lfnoise0~ 1e6", 44100, false, 1},
        {"vx.lfclipnoise~ 48000", 48000, true, 1},
        // lfclipnoise takes the rate 44100.5 as 44100.
        {"vx.lfnoise0~ 22050.25", 44100.5f, false, 2},
        {"vx.lfclipnoise~ 22050.25", 44100.5f, true, 1},
        {"vx.lfnoise0~ 0.5", 44100.5f, false, 88201},
        {"vx.lfclipnoise~ 0.5", 44100.5f, true, 88200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.sample_rate);
        auto box = fresh(c.text, c.sample_rate);
        ASSERT_TRUE(box);
        // The first sample starts a segment (the creation level 0 never
        // shows), and every segment lasts `segment` samples at the rate of
        // creation, across vector boundaries.
        const size_t samples = size_t(c.segment) * 4 + 37;
        Draws d;
        std::vector<float> want(samples);
        for (size_t i = 0; i < samples; ++i) {
            if (i % size_t(c.segment) == 0)
                want[i] = c.sign ? d.sign() : d.bipolar();
            else
                want[i] = want[i - 1];
        }
        EXPECT_EQ(first_mismatch(render(*box, samples), want), -1);
    }
}

// Samples before the output first differs from its first sample, rendering
// at most `limit` (then `limit`).
size_t hold_length(vxhost::Box& box, size_t limit) {
    float first = 0;
    for (size_t done = 0; done < limit;) {
        EXPECT_TRUE(box.perform());
        if (done == 0) first = box.output()[0];
        for (int i = 0; i < box.vector_size() && done < limit; ++i, ++done)
            if (box.output()[i] != first) return done;
    }
    return limit;
}

TEST_P(LfNoise, CreationFrequencyDefaultsButMessagesStoreAnyValue) {
    // A creation argument of 0 or below gives 500 Hz: 88 samples a value.
    auto box = fresh("vx.lfnoise0~ -2");
    ASSERT_TRUE(box);
    EXPECT_EQ(hold_length(*box, 1000), 88u);
    // A message stores any value: 3.3 Hz holds for 13363 samples.
    auto slow = fresh("vx.lfnoise0~ -2");
    ASSERT_TRUE(slow);
    slow->send_float(3.3);
    EXPECT_EQ(hold_length(*slow, 20000), 13363u);
    // A frequency of 0 or below is stored as it is and gives the longest
    // segment, the rate over 0.001f: 44099997 samples at 44100 Hz, 440999 at
    // 441 Hz (where the model follows the classes through it).
    for (double f : {0.0, -2.5}) {
        SCOPED_TRACE(f);
        auto step = fresh("vx.lfnoise0~", 44100, {}, 4096);
        ASSERT_TRUE(step);
        step->send_float(f);
        EXPECT_EQ(hold_length(*step, 44099997 + 4096), 44099997u);
        for (const char* name : {"vx.lfclipnoise~", "vx.lfnoise1~", "vx.lfnoise2~"}) {
            SCOPED_TRACE(name);
            auto b = fresh(name, 441, {}, 4096);
            ASSERT_TRUE(b);
            b->send_float(f);
            Model m(name, 441);
            ASSERT_EQ(m.length(float(f)), 440999);
            // Through the end of the first segment and into the second.
            EXPECT_EQ(follow(*b, m, float(f), 440999 / 4096 + 2), -1);
        }
    }
}

// Every class reads its frequency from the first input sample only, and a
// segment in progress runs to its end whatever the frequency does meanwhile.
TEST_P(LfNoise, SignalFrequencyFirstSampleOnlyAndSegmentsRunAcrossVectors) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, 44100, {true});
        ASSERT_TRUE(box);
        Model m(c.name, 44100);
        // One vector with `first` in its first input sample and `rest` in
        // the others; the model runs at `freq`.
        auto vector = [&](float first, float rest, float freq) {
            float* in = box->input(0);
            in[0] = first;
            for (int i = 1; i < 64; ++i)
                in[i] = rest;
            EXPECT_TRUE(box->perform());
            return first_mismatch(box->output(), m, freq, 64);
        };
        // First sample 100 Hz (441 samples), the rest would mean one sample.
        EXPECT_EQ(vector(100, 44100, 100), -1);
        // Neither the signal nor a message cuts the segment short.
        box->send_float(44100);
        for (int v = 1; v <= 5; ++v)
            EXPECT_EQ(vector(44100, 44100, 44100), -1) << v;
        // The next segment (57 samples on) takes the signal's first sample,
        // 2000 Hz (22 samples).
        EXPECT_EQ(vector(2000, 1, 2000), -1);
        // The stored frequency only once disconnected: 10000 Hz, 4 samples.
        box->send_float(10000);
        box->dsp({false});
        for (int v = 7; v <= 9; ++v)
            EXPECT_EQ(vector(1, 1, 10000), -1) << v;
    }
}

// A host may hand the outlet the inlet's own vector. The frequency must be
// read before the first output sample overwrites it: in place, every class
// gives what it gives with separate vectors.
TEST_P(LfNoise, InPlaceVectorsGiveTheSameOutput) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(vxtest::expect_same_in_place(
            host, [&] { return fresh(c.name, 44100, {true}); }, 40,
            [](int v, float* in) {
                // Segments of 220, 63, 29 and 1 (lfnoise2: 2) samples,
                // starting anywhere in a vector.
                const float freqs[] = {200.0f, 700.0f, 1500.0f, 44100.0f};
                std::fill(in, in + 64, freqs[v % 4]);
            }));
    }
}

TEST_P(LfNoise, SignalChangingWithinAVectorActsAsItsFirstSampleHeld) {
    auto held = fresh("vx.lfnoise0~", 44100, {true});
    ASSERT_TRUE(held);
    const auto with_held = render(*held, 640, [](int v, float* in) {
        for (int i = 0; i < 64; ++i)
            in[i] = 300.0f + 900.0f * float(v % 3);
    });
    auto changing = fresh("vx.lfnoise0~", 44100, {true});
    ASSERT_TRUE(changing);
    const auto with_changing = render(*changing, 640, [](int v, float* in) {
        in[0] = 300.0f + 900.0f * float(v % 3);
        for (int i = 1; i < 64; ++i)
            in[i] = float(i * 1000);
    });
    EXPECT_EQ(first_mismatch(with_changing, with_held), -1);
}

// dsp (from the inlet's signal record) and dsp64 (from its rate argument)
// refresh the rate and the connection flag.
TEST_P(LfNoise, DspRefreshesTheRateAndTheConnection) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, 44100);
        ASSERT_TRUE(box);
        Model m(c.name, 48000);
        // 48000 Hz and the signal, 500 Hz: segments of 96 samples.
        host.set_sample_rate(48000);
        box->dsp({true});
        EXPECT_EQ(follow(*box, m, 500, 3), -1);
        // 32000 Hz and no signal: the stored 500 Hz, not the inlet's 2000,
        // gives segments of 64 samples.
        host.set_sample_rate(32000);
        box->dsp();
        m.sample_rate = 32000;
        for (int v = 0; v < 3; ++v) {
            for (int i = 0; i < 64; ++i)
                box->input(0)[i] = 2000;
            ASSERT_TRUE(box->perform());
            EXPECT_EQ(first_mismatch(box->output(), m, 500, 64), -1) << v;
        }
    }
}

// A quotient beyond 32 bits holds the longest segment; a conversion that
// wrapped would start a segment at every sample.
TEST_P(LfNoise, RatesBeyondThirtyTwoBitsGiveTheLongestSegment) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        auto box = fresh(c.name, 1e30f, {}, 4096);
        ASSERT_TRUE(box);
        box->send_float(0);
        Model m(c.name, 1e30f);
        ASSERT_EQ(m.length(0), int32_max);
        EXPECT_EQ(follow(*box, m, 0, 4), -1);
    }
}

// Segments run across vectors, and at the sample rate the draws come in
// chunks: the output does not depend on the vector size, nor on a change of
// it between two dsp calls.
TEST_P(LfNoise, OutputIsTheSameAtEveryVectorSize) {
    const size_t samples = 3 * 4096 + 5;
    for (const auto& c : classes) {
        for (const char* freq : {"44100", "1000", "7"}) {
            const std::string text = std::string(c.name) + " " + freq;
            SCOPED_TRACE(text);
            auto reference = fresh(text, 44100, {}, 64);
            ASSERT_TRUE(reference);
            const auto want = render(*reference, samples);
            for (int vector_size : {1, 3, 100, 256, 300, 4096}) {
                SCOPED_TRACE(testing::Message() << "vector size " << vector_size);
                auto box = fresh(text, 44100, {}, vector_size);
                ASSERT_TRUE(box);
                ASSERT_EQ(first_mismatch(render(*box, samples), want), -1);
            }
            // 1000 samples at 100, then the rest at 4096 after a new dsp call.
            auto box = fresh(text, 44100, {}, 100);
            ASSERT_TRUE(box);
            auto got = render(*box, 1000);
            host.set_vector_size(4096);
            box->dsp();
            const auto rest = render(*box, samples - 1000);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(first_mismatch(got, want), -1);
        }
    }
}

// ------------------------------------------------------------ seed

constexpr uint32_t some_seed = 12345u;

// After `seed N` the next vector draws what a generator freshly initialised
// with N draws; nothing else changes.
TEST_P(LfNoise, SeedRestartsTheGeneratorAtTheNextVector) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        // One segment per sample (two for lfnoise2).
        auto box = fresh(std::string(c.name) + " 44100");
        ASSERT_TRUE(box);
        Model m(c.name, 44100);
        EXPECT_EQ(follow(*box, m, 44100), -1);
        send_seed(*box, some_seed);
        m.seed(some_seed);
        const auto out = render(*box, 64);
        EXPECT_EQ(first_mismatch(out.data(), m, 44100, 64), -1);
        Draws d(some_seed);
        const std::string name = c.name;
        for (size_t i = 0; i < 64; ++i) {
            if (name == "vx.lfnoise0~") {
                ASSERT_EQ(out[i], d.bipolar()) << i;
            } else if (name == "vx.lfclipnoise~") {
                ASSERT_EQ(out[i], d.sign()) << i;
            } else if (name == "vx.lfnoise1~" && i + 1 < 64) {
                ASSERT_NEAR(out[i + 1], d.bipolar(), 1e-6f) << i; // one sample late
            }
        }
        // A seed is taken once: the vectors after run on.
        EXPECT_EQ(follow(*box, m, 44100, 2), -1);
    }
}

TEST_P(LfNoise, SeedLeavesTheSegmentInProgressRunning) {
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        auto seeded = fresh(c.name); // segments of 88 samples
        auto twin = fresh(c.name);
        ASSERT_TRUE(seeded && twin);
        Model m(c.name, 44100);
        EXPECT_EQ(follow(*seeded, m, 500), -1);
        render(*twin, 64);
        send_seed(*seeded, some_seed);
        m.seed(some_seed);
        const auto a = render(*seeded, 128), b = render(*twin, 128);
        EXPECT_EQ(first_mismatch(a.data(), m, 500, 128), -1);
        // The 24 samples left of the first segment are those without the seed.
        for (size_t i = 0; i < 24; ++i)
            ASSERT_EQ(float_bits(a[i]), float_bits(b[i])) << i;
        const std::string name = c.name;
        if (name == "vx.lfnoise0~" || name == "vx.lfclipnoise~") {
            Draws d(some_seed);
            const float held = name == "vx.lfnoise0~" ? d.bipolar() : d.sign();
            for (size_t i = 24; i < 112; ++i)
                ASSERT_EQ(a[i], held) << i;
            EXPECT_EQ(a[112], name == "vx.lfnoise0~" ? d.bipolar() : d.sign());
        }
        if (name == "vx.lfnoise1~" || name == "vx.lfnoise2~") {
            // The next segment starts where the last one ended and then bends
            // towards the new draw.
            EXPECT_EQ(float_bits(a[24]), float_bits(b[24]));
            EXPECT_NE(float_bits(a[25]), float_bits(b[25]));
        }
        if (name == "vx.lfnoise1~") {
            EXPECT_NEAR(a[112], Draws(some_seed).bipolar(), 1e-5f); // the new target
        }
        // The generator runs on from its two draws since the seed.
        EXPECT_EQ(follow(*seeded, m, 500, 2), -1);
    }
}

// ------------------------------------------------------------ linear noise

// Sample `index` of a render, with its expected bit pattern.
struct Sample {
    size_t index;
    uint32_t bits;
};

void expect_samples(const std::vector<float>& out, std::initializer_list<Sample> want) {
    for (const Sample& w : want) {
        ASSERT_LT(w.index, out.size());
        EXPECT_EQ(float_bits(out[w.index]), w.bits) << "sample " << w.index;
    }
}

TEST_P(LfNoise, LinearRampsStartAtTheCreationDraw) {
    auto box = fresh("vx.lfnoise1~");
    ASSERT_TRUE(box);
    Draws d;
    const float first = d.bipolar();
    EXPECT_EQ(float_bits(first), 0x3F3BECC8u); // 0.7340817451477051
    const auto out = render(*box, 88 * 6 + 5);
    // The first sample is the creation draw and starts a ramp of 88 samples.
    EXPECT_EQ(out[0], first);
    Model m("vx.lfnoise1~", 44100);
    EXPECT_EQ(first_mismatch(out.data(), m, 500, int(out.size())), -1);
    // Segments of 88 samples; 88 starts the second ramp from the level reached.
    expect_samples(out, {{0, 0x3F3BECC8u},
                         {1, 0x3F3C19A1u},
                         {2, 0x3F3C467Au},
                         {87, 0x3F4B2A87u},
                         {88, 0x3F4B5760u},
                         {89, 0x3F48659Fu},
                         {175, 0xBE534555u},
                         {176, 0xBE5F0C5Bu},
                         {532, 0x3F0DCF74u}});
    // Each ramp stays between its start and its target, which it nearly reaches.
    Draws targets;
    float start = targets.bipolar();
    for (size_t s = 0; s < 6; ++s) {
        const float target = targets.bipolar();
        for (size_t i = s * 88; i < s * 88 + 88; ++i) {
            EXPECT_GE(out[i], std::min(start, target) - 1e-6f) << i;
            EXPECT_LE(out[i], std::max(start, target) + 1e-6f) << i;
        }
        EXPECT_NEAR(out[s * 88 + 88], target, 1e-5f);
        start = out[s * 88 + 88];
    }
}

// Many segments, so that differences to the target need more than float
// precision; the slope must be divided in double.
TEST_P(LfNoise, LinearRampsOverManySegments) {
    struct Case {
        const char* text;
        int32_t segment;
        Sample middle, last; // after 200 segments and 1 sample; the last of 400
    } cases[] = {
        {"vx.lfnoise1~ 4410", 10, {2001, 0xBF5FCC58u}, {3999, 0x3E033242u}},
        {"vx.lfnoise1~ 15000", 2, {401, 0xBECDE8D0u}, {799, 0x3E5360E0u}},
        {"vx.lfnoise1~ 3", 14700, {2940001, 0xBF7DFDF6u}, {5879999, 0x3DDE4EACu}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = fresh(c.text);
        ASSERT_TRUE(box);
        const auto out = render(*box, size_t(c.segment) * 400);
        expect_samples(out, {c.middle, c.last});
    }
}

TEST_P(LfNoise, LinearAtTheSampleRateFollowsTheDrawsOneSampleLate) {
    for (const char* text : {"vx.lfnoise1~ 44100", "vx.lfnoise1~ 1e9"}) {
        SCOPED_TRACE(text);
        auto box = fresh(text);
        ASSERT_TRUE(box);
        const auto out = render(*box, 300);
        Draws d;
        EXPECT_EQ(out[0], d.bipolar());
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_NEAR(out[i], d.bipolar(), 1e-6f) << i;
        expect_samples(
            out, {{1, 0x3F4B5740u}, {2, 0xBE5F0C80u}, {150, 0xBF221F74u}, {299, 0x3F6790B4u}});
    }
}

// ------------------------------------------------------------ quadratic noise

// The first midpoints between consecutive draws of the first instance, the
// value before the first draw counting 0.
// The frequency of a box text: its argument, else 500.
float box_freq(const std::string& text) {
    const size_t space = text.find(' ');
    return space == std::string::npos ? 500.0f : std::stof(text.substr(space + 1));
}

constexpr uint32_t midpoint_bits[] = {0x3EBBECC8u, 0x3F43A204u, 0x3E939420u, 0xBF0B22A4u,
                                      0xBC671D80u, 0x3F4CB384u, 0x3F2F0F84u, 0xBA0F3800u,
                                      0xBE4B6AA8u, 0x3F17AA56u};

TEST_P(LfNoise, QuadraticSegmentsStartAtTheStoredMidpoints) {
    struct Case {
        const char* text;
        float sample_rate;
        int32_t segment;
        Sample second, middle, last; // samples 1, 5 segments + 1, 10 segments - 1
    } cases[] = {
        {"vx.lfnoise2~", 44100, 88, {1, 0x3EBBFA13u}, {441, 0x3F4E6DF1u}, {879, 0x3EF786F2u}},
        {"vx.lfnoise2~", 48000, 96, {1, 0x3EBBF7F6u}, {481, 0x3F4E4C17u}, {959, 0x3EF6C53Au}},
        {"vx.lfnoise2~ 1000", 44100, 44, {1, 0x3EBC215Du}, {221, 0x3F4FE057u}, {439, 0x3F00105Cu}},
        // One second per segment.
        {"vx.lfnoise2~ 1",
         44100,
         44100,
         {1, 0x3EBBECC8u},
         {220501, 0x3F4CB47Cu},
         {440999, 0x3EEDF7F6u}},
        // Never shorter than two samples.
        {"vx.lfnoise2~ 30000", 44100, 2, {1, 0x3EFFB488u}, {11, 0x3F631924u}, {19, 0x3F39D8A0u}},
        {"vx.lfnoise2~ 44100", 44100, 2, {1, 0x3EFFB488u}, {11, 0x3F631924u}, {19, 0x3F39D8A0u}},
        {"vx.lfnoise2~ 1e7", 44100, 2, {1, 0x3EFFB488u}, {11, 0x3F631924u}, {19, 0x3F39D8A0u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = fresh(c.text, c.sample_rate);
        ASSERT_TRUE(box);
        const auto out = render(*box, size_t(c.segment) * 10 + 1);
        // Segment ends where the model has them.
        Model m("vx.lfnoise2~", c.sample_rate);
        ASSERT_EQ(m.length(box_freq(c.text)), c.segment);
        EXPECT_EQ(first_mismatch(out.data(), m, box_freq(c.text), int(out.size())), -1);
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(float_bits(out[k * size_t(c.segment)]), midpoint_bits[k]) << k;
        expect_samples(out, {c.second, c.middle, c.last});
    }
}

TEST_P(LfNoise, QuadraticSlopeCarriesAcrossSegments) {
    auto box = fresh("vx.lfnoise2~");
    ASSERT_TRUE(box);
    const auto out = render(*box, 88 * 8);
    // No jump in slope at a boundary: the step across it is close to the
    // steps on either side, unlike at the corners of a linear ramp.
    for (size_t k = 1; k < 8; ++k) {
        const size_t b = k * 88;
        const float before = out[b - 1] - out[b - 2], across = out[b] - out[b - 1],
                    after = out[b + 1] - out[b];
        EXPECT_NEAR(across, before, 2e-3f) << k;
        EXPECT_NEAR(after, across, 2e-3f) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, LfNoise, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "chain" + std::to_string(info.param);
                         });

} // namespace
