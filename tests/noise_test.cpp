// The five noise colours through their plug-ins: white and clip noise, and
// what all five share (registration, the seed message).
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"
#include "fixture.h"
#include "host/host.h"
#include "noise/colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using NoiseTest = vxtest::HostTest;
using vxtest::run;
using vxtest::send_seed;

TEST_F(NoiseTest, FirstSamplesAfterALoad) {
    struct Case {
        const char* cls;
        float first[3];
    } cases[] = {
        {"vx.whitenoise~", {0.7340817451477051f, 0.7943000793457031f, -0.2178211212158203f}},
        {"vx.clipnoise~", {-1.0f, -1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        auto box = first_instance(c.cls);
        box->dsp();
        const auto out = run(*box, 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[size_t(i)], c.first[i]) << c.cls << " sample " << i;
    }
}

TEST_F(NoiseTest, FirstWhiteAndClipInstancesHaveOppositeSigns) {
    auto white = first_instance("vx.whitenoise~");
    auto clip = first_instance("vx.clipnoise~");
    white->dsp();
    clip->dsp();
    const auto w = run(*white, 40);
    const auto c = run(*clip, 40);
    for (size_t i = 0; i < w.size(); ++i) {
        ASSERT_TRUE(c[i] == 1.0f || c[i] == -1.0f) << i;
        ASSERT_EQ(c[i] == 1.0f, w[i] < 0.0f) << i;
    }
}

TEST_F(NoiseTest, WhiteNoiseStaysInItsRangeAndIsCentred) {
    host.set_vector_size(512);
    auto box = first_instance("vx.whitenoise~");
    box->dsp();
    const auto out = run(*box, 400);
    double sum = 0, sq = 0;
    for (float v : out) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f - 0x1p-22f);
        sum += v;
        sq += double(v) * v;
    }
    const double n = double(out.size());
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sq / n, 1.0 / 3.0, 0.01); // variance of a uniform on [-1, 1)
}

TEST_F(NoiseTest, SuccessiveInstancesDrawDifferentSequences) {
    auto a = first_instance("vx.whitenoise~");
    std::string error;
    auto b = host.create("vx.whitenoise~", &error);
    ASSERT_TRUE(b) << error;
    a->dsp();
    b->dsp();
    EXPECT_NE(run(*a, 1), run(*b, 1));
}

TEST_F(NoiseTest, ClipNoiseIgnoresItsArguments) {
    auto plain = first_instance("vx.clipnoise~");
    ASSERT_TRUE(host.reload_class("vx.clipnoise~"));
    std::string error;
    auto with_args = host.create("vx.clipnoise~ 5 foo 2.5", &error);
    ASSERT_TRUE(with_args) << error;
    plain->dsp();
    with_args->dsp();
    EXPECT_EQ(run(*plain, 2), run(*with_args, 2));
}

TEST_F(NoiseTest, DspRegistersInstanceOutputAndVectorSize) {
    host.set_chain(32);
    auto box = first_instance("vx.whitenoise~");
    box->dsp();
    const auto words = box->perform_words();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], reinterpret_cast<t_int>(box->object()));
    EXPECT_EQ(words[1], reinterpret_cast<t_int>(box->output()));
    EXPECT_EQ(words[2], t_int(64));
}

TEST_F(NoiseTest, Registration) {
    const struct {
        const char* cls;
        vxhost::ArgType args;
    } cases[] = {{"vx.whitenoise~", vxhost::ArgType::none},
                 {"vx.clipnoise~", vxhost::ArgType::list},
                 {"vx.brownnoise~", vxhost::ArgType::list},
                 {"vx.pinknoise~", vxhost::ArgType::list},
                 {"vx.graynoise~", vxhost::ArgType::list}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        const vxhost::ClassInfo* info = host.load_class(c.cls);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->arg_type, c.args);
        EXPECT_EQ(info->methods, (std::vector<std::string>{"dsp", "assist", "dsp64", "seed"}));
        EXPECT_TRUE(info->attributes.empty());
        EXPECT_TRUE(info->signal_class && info->registered);
    }
}

TEST_F(NoiseTest, AssistTexts) {
    struct Case {
        const char* cls;
        const char* outlet;
    } cases[] = {{"vx.whitenoise~", "(signal) White Noise"},
                 {"vx.clipnoise~", "(signal) Clip Noise"},
                 {"vx.brownnoise~", "(signal) Brown Noise"},
                 {"vx.pinknoise~", "(signal) Pink Noise"},
                 {"vx.graynoise~", "(signal) Gray Noise"}};
    for (const Case& c : cases) {
        auto box = first_instance(c.cls);
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(box->assist(ASSIST_INLET, 0, "x"),
                  "Ignore this inlet");                               // the buffer is overwritten
        EXPECT_EQ(box->assist(ASSIST_INLET, 7), "Ignore this inlet"); // the index is not consulted
        EXPECT_EQ(box->assist(ASSIST_OUTLET, 0), c.outlet);
        EXPECT_EQ(box->assist(5, 3), c.outlet); // any kind but 1 is the outlet
    }
}

// Seed 0xEEF79411 (also given as the negative long of the same low word)
// restarts the generator where the first instance after a load begins: raw
// outputs 0xDDF66488, 0xE5ABA14D, 0x641E7082, after which the registers are
// those of a fresh generator advanced by the draws taken. Everything but the
// generator carries on.
TEST_F(NoiseTest, SeedRestartsTheGeneratorAtTheNextVector) {
    // Raw output k (from 0) of the seed's sequence.
    const auto draw = [](int k) {
        rng_state r;
        rng_init(r, 0xEEF79411u);
        for (int i = 0; i < k; ++i)
            rng_next(r);
        return rng_next(r);
    };
    for (const t_atom_long seed :
         {t_atom_long(0xEEF79411u), t_atom_long(int64_t(0xEEF79411u) - (int64_t(1) << 32))}) {
        SCOPED_TRACE(seed);
        host.set_vector_size(3);
        {
            // A second instance, so that the seed is not the one it started with.
            auto white = first_instance("vx.whitenoise~");
            white = host.create("vx.whitenoise~");
            auto clip = host.create("vx.clipnoise~ 1");
            white->dsp();
            clip->dsp();
            white->perform();
            clip->perform();
            send_seed(*white, seed);
            send_seed(*clip, seed);
            white->perform();
            clip->perform();
            const float white_first[] = {0.7340817451477051f, 0.7943000793457031f,
                                         -0.2178211212158203f};
            const float clip_first[] = {-1.0f, -1.0f, 1.0f};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(white->output()[i], white_first[i]) << i;
                EXPECT_EQ(clip->output()[i], clip_first[i]) << i;
            }
            white->perform(); // taken once only: the sequence goes on
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(white->output()[i], rng_bipolar_of(draw(3 + i))) << i;
        }
        {
            // Brown: the walk goes on from its level with the steps of the
            // three outputs, (out >> 9) - 2^22 in units of 2^-25: 3078962,
            // 3331536 and -913608. The first instance's third sample is
            // 0.6974949240684509, so no step reaches a bound.
            auto box = first_instance("vx.brownnoise~");
            box->dsp();
            box->perform();
            float level = box->output()[2]; // the level is the last sample written
            send_seed(*box, seed);
            box->perform();
            const int32_t steps[] = {3078962, 3331536, -913608};
            for (int i = 0; i < 3; ++i) {
                level += float(steps[i]) * 0x1p-25f;
                EXPECT_EQ(box->output()[i], level) << i;
            }
            box->perform(); // the generator goes on: draw 3 is the next step
            EXPECT_EQ(box->output()[0], level + rng_bipolar_of(draw(3)) * 0.125f);
        }
        {
            // Gray: the word keeps its bits, then flips bits 8, 13 and 2. The
            // first instance's first vector flips the same three from 0,
            // so the word goes 0x2104 -> 0x2004, 0x0004, 0; the words stay
            // below 2^24 and the samples are exactly word * 2^-31.
            auto box = first_instance("vx.graynoise~");
            box->dsp();
            box->perform();
            send_seed(*box, seed);
            box->perform();
            const uint32_t words[] = {0x2004u, 0x0004u, 0};
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(box->output()[i], float(double(words[i]) * 0x1p-31)) << i;
            box->perform(); // the generator goes on: draw 3 picks the next bit
            EXPECT_EQ(box->output()[0], float(double(1u << (draw(3) & 31)) * 0x1p-31));
        }
        {
            // Pink, one sample: 0xDDF66488 has 3 trailing zeros, so row 3
            // takes 0xDDF66488 >> 13 = 454579; the white term is
            // 0xE5ABA14D >> 13 = 470365. The other rows stay: the first
            // instance's rows are draws 0 to 15 >> 13 and its first sample
            // replaced row ctz(draw 16) with draw 16 >> 13.
            host.set_vector_size(1);
            auto box = first_instance("vx.pinknoise~");
            box->dsp();
            box->perform();
            uint32_t rows[16];
            for (int k = 0; k < 16; ++k)
                rows[k] = draw(k) >> 13;
            rows[std::countr_zero(draw(16)) % 16] = draw(16) >> 13;
            send_seed(*box, seed);
            box->perform();
            rows[3] = 454579u;
            const uint32_t total = std::accumulate(std::begin(rows), std::end(rows), 0u);
            const float sample = std::bit_cast<float>(0x40000000u | (total + 470365u)) - 3.0f;
            EXPECT_EQ(box->output()[0], sample);
            box->perform(); // the generator goes on: draws 2 and 3
            rows[std::countr_zero(draw(2)) % 16] = draw(2) >> 13;
            const uint32_t next = std::accumulate(std::begin(rows), std::end(rows), 0u);
            EXPECT_EQ(box->output()[0],
                      std::bit_cast<float>(0x40000000u | (next + (draw(3) >> 13))) - 3.0f);
        }
    }
}

const char* const noise_classes[] = {"vx.whitenoise~", "vx.clipnoise~", "vx.brownnoise~",
                                     "vx.pinknoise~", "vx.graynoise~"};

// A schedule of dsp calls: the vector size, then how many vectors to run.
struct Stretch {
    int vector_size, vectors;
};

// The first instance after a fresh load, with the block draw body forced by
// VX_RNG_PATH (the plug-in reads it when its class registers), run through the
// schedule; the samples in order.
std::vector<float> render_schedule(vxhost::Host& host, const std::string& cls, const char* path,
                                   const std::vector<Stretch>& schedule, int chain = 32) {
    setenv("VX_RNG_PATH", path, 1);
    host.set_chain(chain);
    std::string error;
    EXPECT_TRUE(host.reload_class(cls, &error)) << error;
    auto box = host.create(cls, &error);
    EXPECT_TRUE(box) << error;
    std::vector<float> out;
    for (const Stretch& s : schedule) {
        host.set_vector_size(s.vector_size);
        box->dsp();
        for (int v = 0; v < s.vectors; ++v) {
            EXPECT_TRUE(box->perform());
            out.insert(out.end(), box->output(), box->output() + s.vector_size);
        }
    }
    unsetenv("VX_RNG_PATH");
    return out;
}

// Every body of the block draw, at every vector size and across a change of
// vector size between two dsp calls, in either chain, gives the samples of
// single steps at one sample per vector.
TEST_F(NoiseTest, SamplesIndependentOfDrawBodyAndVectorSize) {
    std::vector<const char*> paths{"scalar"};
    if (rng_path_available(rng_path_sse2)) paths.push_back("sse2");
    if (rng_path_available(rng_path_avx2)) paths.push_back("avx2");
    constexpr int total = 12288;
    const std::vector<std::vector<Stretch>> schedules = {
        {{3, total / 3}},
        {{64, total / 64}},
        {{100, total / 100 + 1}},
        {{4096, total / 4096}},
        {{100, 3}, {64, 40}, {4096, 1}, {3, 1000}, {1, 100}, {256, 20}},
    };
    for (const char* cls : noise_classes) {
        SCOPED_TRACE(cls);
        const auto reference = render_schedule(host, cls, "scalar", {{1, total}});
        for (const char* path : paths) {
            SCOPED_TRACE(path);
            for (int chain : {32, 64})
                for (size_t k = 0; k < schedules.size(); ++k) {
                    const auto out = render_schedule(host, cls, path, schedules[k], chain);
                    const size_t n = std::min(out.size(), reference.size());
                    ASSERT_GE(n, size_t(4096)) << "schedule " << k;
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[i], reference[i])
                            << "chain " << chain << ", schedule " << k << ", sample " << i;
                }
        }
    }
}

} // namespace
