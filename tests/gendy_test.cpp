// The three breakpoint oscillators through the stand-in host: creation and
// its console lines, the arrays, seeding and draw order, and the behaviour of
// the walks sample by sample.
#include "gendy/walks.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* gendy_classes[] = {"vx.gendy1~", "vx.gendy2~", "vx.gendy3~"};

uint32_t bits_of(float f) {
    return std::bit_cast<uint32_t>(f);
}
float from_bits(uint32_t b) {
    return std::bit_cast<float>(b);
}

bool same_rng(const rng_state& a, const rng_state& b) {
    return a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3;
}

rng_state advanced(rng_state s, int draws) {
    for (int i = 0; i < draws; ++i)
        rng_next(s);
    return s;
}

class Gendy : public ::testing::Test {
  protected:
    vxhost::Host host;

    // Creates a box and builds its chain at the given vector size.
    std::unique_ptr<vxhost::Box> make(const std::string& text, int vector_size = 64,
                                      float sample_rate = 44100.0f) {
        host.set_sample_rate(sample_rate);
        host.set_vector_size(vector_size);
        std::string error;
        auto box = host.create(text, &error);
        EXPECT_TRUE(box) << text << ": " << error;
        if (box) box->dsp();
        return box;
    }

    // Runs `vectors` perform calls and returns every output sample.
    static std::vector<float> run(vxhost::Box& box, int vectors) {
        std::vector<float> out;
        for (int v = 0; v < vectors; ++v) {
            EXPECT_TRUE(box.perform());
            out.insert(out.end(), box.output(), box.output() + box.vector_size());
            EXPECT_EQ(box.output()[box.vector_size()], 0.0f) << "wrote past the vector";
        }
        return out;
    }
};

// ---------------------------------------------------------------- creation

struct CountCase {
    const char* args;
    int32_t cps;
    const char* line;
    bool is_error;
};

TEST_F(Gendy, ControlPointCountAndItsConsoleLine) {
    const CountCase cases[] = {
        {"", 12, "no number of cps supplied, using the default (12)", false},
        {"12.5", 12, "no number of cps supplied, using the default (12)", false},
        {"12.0", 12, "no number of cps supplied, using the default (12)", false},
        {"@ampdist 3", 12, "no number of cps supplied, using the default (12)", false},
        {"0", 12, "number of cps too small, setting to default (12)", true},
        {"-3", 12, "number of cps too small, setting to default (12)", true},
        {"5", 5, "number of cps: 5", false},
        {"1 @ampdist 2", 1, "number of cps: 1", false},
        {"1048576", 1048576, "number of cps: 1048576", false},
        {"1048577", 12, "number of cps too large, setting to default (12)", true},
        {"5000000000", 12, "number of cps too large, setting to default (12)", true},
    };
    for (const char* name : gendy_classes) {
        for (const auto& c : cases) {
            const std::string text = std::string(name) + " " + c.args;
            SCOPED_TRACE(text);
            host.clear_console();
            auto box = make(text);
            ASSERT_TRUE(box);
            // cps sits at the same place in the three records' prefix.
            const int32_t cps = std::string(name) == "vx.gendy3~"   ? box->as<gendy3_object>()->cps
                                : std::string(name) == "vx.gendy2~" ? box->as<gendy2_object>()->cps
                                                                    : box->as<gendy1_object>()->cps;
            EXPECT_EQ(cps, c.cps);
            ASSERT_EQ(host.console().size(), 1u);
            const auto& line = host.console()[0];
            EXPECT_EQ(line.text, c.line);
            EXPECT_EQ(line.is_error, c.is_error);
            EXPECT_EQ(line.source, box->object());
            EXPECT_EQ(line.class_name, name);
            run(*box, 2); // every count works
        }
    }
}

TEST_F(Gendy, AttributeArgumentsAreAppliedThroughTheirFilters) {
    auto box =
        make("vx.gendy1~ 5 @ampdist 9 @durdist -2 @adparam 7 @minfreq 0 @ampscale 3 @knum 4");
    auto* x = box->as<gendy1_object>();
    EXPECT_EQ(x->cps, 5);
    EXPECT_EQ(x->ampdist, 6);
    EXPECT_EQ(x->durdist, 0);
    EXPECT_EQ(x->adparam, 7.0f); // not clipped
    EXPECT_EQ(x->minfreq, 1.0f);
    EXPECT_EQ(x->maxfreq, 660.0f);
    EXPECT_EQ(x->ampscale, 1.0f);
    EXPECT_EQ(x->knum, 4);
    auto box3 = make("vx.gendy3~ @freq -5 @durscale -1");
    EXPECT_EQ(box3->as<gendy3_object>()->freq, 1.0f);
    EXPECT_EQ(box3->as<gendy3_object>()->durscale, 0.0f);
}

struct AttrCase {
    const char* name;
    const char* type;
    const char* order;
    bool use_min, use_max;
    double min, max;
    double initial;
};

void expect_attributes(vxhost::Host& host, const char* cls, const std::vector<AttrCase>& want) {
    SCOPED_TRACE(cls);
    const auto* info = host.load_class(cls);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->arg_type, vxhost::ArgType::list);
    EXPECT_TRUE(info->signal_class);
    EXPECT_TRUE(info->registered);
    ASSERT_EQ(info->attributes.size(), want.size());
    auto box = host.create(cls);
    ASSERT_TRUE(box);
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& a = info->attributes[i];
        const auto& w = want[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(a.name, w.name);
        EXPECT_EQ(a.type, w.type);
        EXPECT_EQ(a.order, w.order);
        EXPECT_EQ(a.use_min, w.use_min);
        EXPECT_EQ(a.use_max, w.use_max);
        if (w.use_min) {
            EXPECT_EQ(a.min, w.min);
        }
        if (w.use_max) {
            EXPECT_EQ(a.max, w.max);
        }
        EXPECT_EQ(box->get_attr(w.name), w.initial);
    }
}

TEST_F(Gendy, AttributesInInspectorOrder) {
    const std::vector<AttrCase> common = {
        {"ampdist", "long", "1", true, true, 0, 6, 0},
        {"durdist", "long", "2", true, true, 0, 6, 0},
        {"adparam", "float32", "3", false, false, 0, 0, 1},
        {"ddparam", "float32", "4", false, false, 0, 0, 1},
        {"minfreq", "float32", "5", true, false, 1, 0, 440},
        {"maxfreq", "float32", "6", true, false, 1, 0, 660},
        {"ampscale", "float32", "7", true, true, 0, 1, 0.5},
        {"durscale", "float32", "8", true, true, 0, 1, 0.5},
        {"knum", "long", "9", false, false, 0, 0, 0},
    };
    expect_attributes(host, "vx.gendy1~", common);
    auto g2 = common;
    g2.push_back({"a", "float32", "10", false, false, 0, 0, double(1.17f)});
    g2.push_back({"c", "float32", "11", false, false, 0, 0, double(0.31f)});
    expect_attributes(host, "vx.gendy2~", g2);
    std::vector<AttrCase> g3(common.begin(), common.begin() + 4);
    g3.push_back({"freq", "float32", "5", true, false, 1, 0, 440});
    g3.insert(g3.end(), common.begin() + 6, common.end());
    expect_attributes(host, "vx.gendy3~", g3);
}

TEST_F(Gendy, AssistTexts) {
    for (const char* name : gendy_classes) {
        auto box = make(name);
        for (long index : {0L, 3L}) {
            EXPECT_EQ(box->assist(1, index), "messages to gendy") << name;
            EXPECT_EQ(box->assist(2, index), "(signal) Gendy") << name;
            EXPECT_EQ(box->assist(7, index), "(signal) Gendy") << name;
        }
    }
}

// Seeds from one rand() call per instance and fills the arrays in draw order.
TEST_F(Gendy, SeedingAndInitialArrays) {
    std::srand(4242);
    const unsigned seeds[3] = {unsigned(std::rand()), unsigned(std::rand()), unsigned(std::rand())};
    std::srand(4242);

    auto b1 = make("vx.gendy1~ 7");
    {
        auto* x = b1->as<gendy1_object>();
        rng_state s;
        rng_init(s, seeds[0]);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(x->amplitudes[i], 2.0f * rng_unit(s) - 1.0f) << i;
            EXPECT_EQ(x->durations[i], rng_unit(s)) << i;
        }
        EXPECT_TRUE(same_rng(x->rng, s));
        EXPECT_EQ(x->phase, 1.0);
        EXPECT_EQ(x->point_index, 0);
        EXPECT_EQ(x->start_amplitude, 0.0f);
        EXPECT_EQ(x->end_amplitude, 0.0f);
        EXPECT_EQ(bits_of(x->sample_duration), 0x37be37c6u); // about 1 / 44100
    }
    auto b2 = make("vx.gendy2~ 6");
    {
        auto* x = b2->as<gendy2_object>();
        rng_state s;
        rng_init(s, seeds[1]);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(x->amplitudes[i], 2.0f * rng_unit(s) - 1.0f) << i;
            EXPECT_EQ(x->durations[i], rng_unit(s)) << i;
            EXPECT_EQ(x->amplitude_steps[i], 2.0f * rng_unit(s) - 1.0f) << i;
            EXPECT_EQ(x->duration_steps[i], 2.0f * rng_unit(s) - 1.0f) << i;
        }
        EXPECT_TRUE(same_rng(x->rng, s));
        EXPECT_EQ(x->a, 1.17f);
        EXPECT_EQ(x->c, 0.31f);
    }
    auto b3 = make("vx.gendy3~ 5");
    {
        auto* x = b3->as<gendy3_object>();
        rng_state s;
        rng_init(s, seeds[2]);
        for (int i = 0; i < 5; ++i) {
            const float a = 2.0f * rng_unit(s) - 1.0f;
            EXPECT_EQ(x->amplitudes[i], i == 0 ? 0.0f : a) << i;
            EXPECT_EQ(x->durations[i], rng_unit(s)) << i;
            EXPECT_EQ(x->cycle_amplitudes[i], 2.0f * rng_unit(s) - 1.0f) << i;
            EXPECT_EQ(x->cycle_durations[i], 1.0) << i;
        }
        EXPECT_TRUE(same_rng(x->rng, s));
        EXPECT_EQ(x->phase, 1.0);
        EXPECT_EQ(x->segment_slope, 1.0f);
        EXPECT_EQ(x->segment_index, 0);
        EXPECT_EQ(x->segment_start, 0.0);
        EXPECT_EQ(x->segment_end, 0.0);
    }
}

TEST_F(Gendy, FailedAllocationsReleaseEverythingAndUseNoSeed) {
    // object_alloc fails: nothing reported. An array fails: the arrays
    // already allocated are released, the reason reported, no rand() used.
    const int arrays[] = {2, 4, 4};
    for (int k = 0; k < 3; ++k) {
        const char* name = gendy_classes[k];
        for (int fail_at = -1; fail_at < arrays[k]; ++fail_at) {
            SCOPED_TRACE(testing::Message() << name << " failing allocation " << fail_at);
            std::srand(99);
            const unsigned seed = unsigned(std::rand());
            std::srand(99);
            host.clear_console();
            if (fail_at < 0)
                host.fail_next_alloc();
            else
                host.fail_sysmem_after(fail_at);
            std::string error;
            EXPECT_FALSE(host.create(std::string(name) + " 1000", &error));
            if (fail_at < 0) {
                EXPECT_TRUE(host.console().empty());
            } else {
                ASSERT_EQ(host.console().size(), 2u);
                EXPECT_EQ(host.console()[1].text, "out of memory for 1000 cps");
                EXPECT_TRUE(host.console()[1].is_error);
            }
            host.fail_sysmem_after(-1);
            // The next instance gets the seed the failed one would have had.
            auto box = make(std::string(name) + " 1");
            ASSERT_TRUE(box);
            rng_state s;
            rng_init(s, seed);
            const int draws_per_point[] = {2, 4, 3};
            const rng_state& got = k == 0   ? box->as<gendy1_object>()->rng
                                   : k == 1 ? box->as<gendy2_object>()->rng
                                            : box->as<gendy3_object>()->rng;
            EXPECT_TRUE(same_rng(got, advanced(s, draws_per_point[k])));
        }
    }
}

// ---------------------------------------------------------------- gendy1 and gendy2

TEST_F(Gendy, FirstSampleIsZeroAndFirstBreakpointWalksPointOne) {
    // From registers whose first outputs are 0xDDF66488 and 0xE5ABA14D (u1 =
    // 0.8670408725738525, u2 = 0.8971500396728516): a Cauchy step at 0.5 of
    // 0.3171641 moves point 1 from 0.25 to 0.4085821, a hyperbolic secant
    // step at 1 of 0.3179966 its duration from 0.5 to 0.6589983, a segment
    // of 584.98 Hz over 12 points.
    auto box = make("vx.gendy1~ @ampdist 1 @adparam 0.5 @durdist 3", 1);
    auto* x = box->as<gendy1_object>();
    x->rng = {0x47BE121Bu, 0xB5C3ACAEu, 0x6139B073u};
    x->amplitudes[1] = 0.25f;
    x->durations[1] = 0.5f;
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(box->output()[0], 0.0f);
    EXPECT_EQ(x->point_index, 1);
    EXPECT_EQ(bits_of(x->amplitudes[1]), 0x3ed131abu);
    EXPECT_EQ(bits_of(x->end_amplitude), 0x3ed131abu);
    EXPECT_EQ(x->start_amplitude, 0.0f);
    EXPECT_EQ(bits_of(x->durations[1]), 0x3f28b41du);
    EXPECT_EQ(bits_of(x->phase_step), 0x3e22ff98u);
    EXPECT_EQ(x->phase, double(x->phase_step));
    EXPECT_EQ(x->rng.s1 ^ x->rng.s2 ^ x->rng.s3, 0xE5ABA14Du); // two draws

    auto box2 = make("vx.gendy2~", 1);
    ASSERT_TRUE(box2->perform());
    EXPECT_EQ(box2->output()[0], 0.0f);
}

TEST_F(Gendy, SegmentFrequencyFromDuration) {
    // The phase step of 12 points at 44100 Hz: r(r(f * r(1 / 44100)) * 12).
    struct Case {
        float duration, minfreq, maxfreq;
        uint32_t step_bits; // f of 300, 900, 900, 750 and 440 Hz
    };
    const Case cases[] = {
        {0.0f, 300, 900, 0x3da72f05},  {1.0f, 300, 900, 0x3e7ac688}, {0.0f, 900, 300, 0x3e7ac688},
        {0.25f, 900, 300, 0x3e50fac7}, {0.5f, 440, 440, 0x3df533e5},
    };
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " d " << c.duration);
            auto box = make(std::string(name) + " 12 @durscale 0", 1);
            box->set_attr("minfreq", c.minfreq);
            box->set_attr("maxfreq", c.maxfreq);
            // Point 1 is walked first; its duration does not move.
            float* durations = std::string(name) == "vx.gendy1~"
                                   ? box->as<gendy1_object>()->durations
                                   : box->as<gendy2_object>()->durations;
            durations[1] = c.duration;
            ASSERT_TRUE(box->perform());
            const float step = std::string(name) == "vx.gendy1~"
                                   ? box->as<gendy1_object>()->phase_step
                                   : box->as<gendy2_object>()->phase_step;
            EXPECT_EQ(bits_of(step), c.step_bits) << step;
        }
    }
}

// Breakpoints observed one sample at a time: each one draws from the generator.
struct Breakpoints {
    std::vector<int32_t> index; // point reached
    std::vector<float> end;     // its new amplitude
};

template <class T> Breakpoints observe(vxhost::Box& box, int samples) {
    auto* x = box.as<T>();
    Breakpoints b;
    for (int i = 0; i < samples; ++i) {
        const rng_state before = x->rng;
        EXPECT_TRUE(box.perform());
        if (!same_rng(before, x->rng)) {
            b.index.push_back(x->point_index);
            b.end.push_back(x->end_amplitude);
        }
    }
    return b;
}

TEST_F(Gendy, KnumSelectsThePointsVisited) {
    struct Case {
        const char* knum;
        int32_t active;
    };
    const Case cases[] = {{"0", 12}, {"-2", 12}, {"20", 12}, {"12", 12}, {"3", 3}, {"1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "knum " << c.knum);
        auto box = make(std::string("vx.gendy1~ 12 @knum ") + c.knum, 1);
        auto* x = box->as<gendy1_object>();
        const std::vector<float> amplitudes(x->amplitudes, x->amplitudes + 12);
        const auto b = observe<gendy1_object>(*box, 4000);
        ASSERT_GT(b.index.size(), 40u);
        for (size_t k = 0; k < b.index.size(); ++k)
            EXPECT_EQ(b.index[k], int32_t((k + 1) % c.active));
        for (int p = c.active; p < 12; ++p)
            EXPECT_EQ(x->amplitudes[p], amplitudes[size_t(p)]) << p;
    }
    // A smaller count set while running wraps the index at the next breakpoint.
    auto box = make("vx.gendy2~ 12", 1);
    auto* x = box->as<gendy2_object>();
    while (x->point_index != 7)
        box->perform();
    box->set_attr("knum", 3);
    const auto b = observe<gendy2_object>(*box, 500);
    ASSERT_GT(b.index.size(), 6u);
    for (size_t k = 0; k < b.index.size(); ++k)
        EXPECT_EQ(b.index[k], int32_t((k + 2) % 3));
}

TEST_F(Gendy, FrozenPointsRepeatTheWaveformExactly) {
    // At 32768 Hz and 1024 Hz per segment with 4 points every segment lasts
    // exactly 8 samples, so the 4-point ring repeats every 32 samples.
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        SCOPED_TRACE(name);
        auto box =
            make(std::string(name) + " 4 @ampscale 0 @durscale 0 @minfreq 1024 @maxfreq 1024 "
                                     "@ampdist 1 @durdist 5",
                 64, 32768.0f);
        const auto out = run(*box, 40);
        for (size_t t = 8; t + 32 < out.size(); ++t)
            ASSERT_EQ(out[t], out[t + 32]) << t;
        EXPECT_NE(out[9], out[17]);
    }
    // With varying segment lengths the points still never move, though the
    // steps of gendy2 keep walking.
    auto b1 = make("vx.gendy1~ 6 @ampscale 0 @durscale 0 @ampdist 4", 64);
    auto* x1 = b1->as<gendy1_object>();
    const std::vector<float> a1(x1->amplitudes, x1->amplitudes + 6),
        d1(x1->durations, x1->durations + 6);
    run(*b1, 50);
    EXPECT_EQ(std::vector<float>(x1->amplitudes, x1->amplitudes + 6), a1);
    EXPECT_EQ(std::vector<float>(x1->durations, x1->durations + 6), d1);

    auto b2 = make("vx.gendy2~ 6 @ampscale 0 @durscale 0", 64);
    auto* x2 = b2->as<gendy2_object>();
    const std::vector<float> a2(x2->amplitudes, x2->amplitudes + 6),
        d2(x2->durations, x2->durations + 6), s2(x2->amplitude_steps, x2->amplitude_steps + 6);
    run(*b2, 50);
    EXPECT_EQ(std::vector<float>(x2->amplitudes, x2->amplitudes + 6), a2);
    EXPECT_EQ(std::vector<float>(x2->durations, x2->durations + 6), d2);
    EXPECT_NE(std::vector<float>(x2->amplitude_steps, x2->amplitude_steps + 6), s2);
}

TEST_F(Gendy, ConstantDriftOfAmpdist6) {
    // Every amplitude step is +1 times ampscale; from 0.5 the fold keeps it
    // at 0.5 (scale 1) or makes it alternate 0.5 -> 1 -> 0.5 (scale 0.5).
    struct Case {
        const char* ampscale;
        float first_round, second_round;
    };
    const Case cases[] = {{"1", 0.5f, 0.5f}, {"0.5", 1.0f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ampscale);
        auto box =
            make(std::string("vx.gendy1~ 12 @ampdist 6 @adparam 1 @ampscale ") + c.ampscale, 1);
        auto* x = box->as<gendy1_object>();
        for (int i = 0; i < 12; ++i)
            x->amplitudes[i] = 0.5f;
        const auto b = observe<gendy1_object>(*box, 3000);
        ASSERT_GT(b.end.size(), 48u);
        for (size_t k = 0; k < b.end.size(); ++k)
            ASSERT_EQ(b.end[k], (k / 12) % 2 == 0 ? c.first_round : c.second_round) << k;
    }
}

TEST_F(Gendy, Gendy2AmplitudeMapDrivesTheSteps) {
    // The uniform kind adds 2 * uA - 1 to the step, uA the map value of the
    // previous start amplitude, |fmod(start * a + c, 1)|; then the step,
    // halved, to the amplitude. From steps (j - 6) / 8 and amplitudes
    // (j - 5) / 16, the first six breakpoints (points 1 to 6), worked out
    // by hand: step and amplitude of each.
    struct Case {
        const char* attrs;
        uint32_t walked[6][2];
    };
    const Case cases[] = {
        {"", // uA 0.31, 0.31, 0.5645749, 0.4241750, 0.0199276, 0.0019097
         {{0xbf7eb850, 0xbf3f5c28},
          {0xbf6147ae, 0xbf20a3d7},
          {0xbe7bc028, 0xbe7de014},
          {0xbecda514, 0xbe86d28a},
          {0xbf6a33f4, 0xbeea33f4},
          {0xbf7f05b0, 0xbedf05b0}}},
        {"@a 0 @c 1.25", // uA 0.25 throughout; step -1.125 folds to -0.875
         {{0xbf600000, 0xbf300000},
          {0xbf800000, 0xbf300000},
          {0xbf600000, 0xbf100000},
          {0xbf400000, 0xbee00000},
          {0xbf200000, 0xbea00000},
          {0xbf000000, 0xbe400000}}},
        {"@a 0 @c -0.75", // uA 0.75 throughout: the remainder's sign is dropped
         {{0xbe000000, 0xbea00000},
          {0x00000000, 0xbe400000},
          {0x3e000000, 0xbd800000},
          {0x3e800000, 0x3d800000},
          {0x3ec00000, 0x3e400000},
          {0x3f000000, 0x3ea00000}}},
        {"@a -3.5 @c 0.2", // uA 0.2, 0.2, 0.4312501, 0.4312501, 0.5343747, 0.0968747
         {{0xbf466668, 0xbf233334},
          {0xbf666668, 0xbf233334},
          {0xbf033330, 0xbec33330},
          {0xbec66660, 0xbe833330},
          {0xbd666700, 0xbce66700},
          {0xbf4e6670, 0xbeae6670}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        auto box = make(std::string("vx.gendy2~ 12 ") + c.attrs, 1);
        auto* x = box->as<gendy2_object>();
        for (int j = 0; j < 12; ++j) {
            x->amplitude_steps[j] = float(j - 6) / 8.0f;
            x->amplitudes[j] = float(j - 5) / 16.0f;
        }
        for (int k = 0; k < 6;) {
            const rng_state before = x->rng;
            ASSERT_TRUE(box->perform());
            if (same_rng(before, x->rng)) continue; // one draw per breakpoint
            const int32_t j = x->point_index;
            ASSERT_EQ(j, k + 1);
            EXPECT_EQ(bits_of(x->amplitude_steps[j]), c.walked[k][0]) << "breakpoint " << k;
            EXPECT_EQ(bits_of(x->amplitudes[j]), c.walked[k][1]) << "breakpoint " << k;
            EXPECT_EQ(x->end_amplitude, x->amplitudes[j]);
            EXPECT_TRUE(x->duration_steps[j] >= -1.0f && x->duration_steps[j] <= 1.0f);
            EXPECT_TRUE(x->durations[j] >= 0.0f && x->durations[j] <= 1.0f);
            ++k;
        }
    }
}

TEST_F(Gendy, Gendy2MapStaysUniformForHugeAttributes) {
    // start * a + c beyond the float range must not turn the points into NaN.
    auto box = make("vx.gendy2~ 12 @a 3e38 @c 3e38 @ampscale 1", 64);
    auto* x = box->as<gendy2_object>();
    const auto out = run(*box, 200);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(std::isfinite(x->amplitudes[i])) << i;
}

TEST_F(Gendy, PhaseStepOfOneOrMoreBreaksEverySample) {
    // 12 points of 5000 Hz at 44100 Hz: a step of about 1.36.
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        SCOPED_TRACE(name);
        auto box = make(std::string(name) + " 12 @minfreq 5000 @maxfreq 5000", 1);
        const bool g1 = std::string(name) == "vx.gendy1~";
        auto rng = [&] {
            return g1 ? box->as<gendy1_object>()->rng : box->as<gendy2_object>()->rng;
        };
        auto phase = [&] {
            return g1 ? box->as<gendy1_object>()->phase : box->as<gendy2_object>()->phase;
        };
        auto index = [&] {
            return g1 ? box->as<gendy1_object>()->point_index
                      : box->as<gendy2_object>()->point_index;
        };
        box->perform();
        const float step =
            g1 ? box->as<gendy1_object>()->phase_step : box->as<gendy2_object>()->phase_step;
        ASSERT_GE(step, 1.0f);
        const int draws = g1 ? 2 : 1;
        for (int i = 0; i < 50; ++i) {
            const rng_state expect = advanced(rng(), draws);
            const double before = phase();
            const int32_t j = index();
            ASSERT_TRUE(box->perform());
            EXPECT_TRUE(same_rng(rng(), expect));
            EXPECT_EQ(index(), (j + 1) % 12);
            EXPECT_EQ(phase(), before - 1.0 + double(step));
            EXPECT_TRUE(std::isfinite(box->output()[0]));
        }
        EXPECT_GT(phase(), 10.0); // the output extrapolates ever further
    }
}

// The walks are worked out per breakpoint, whatever the vector size: the
// same instance gives the same samples in vectors of 1, 3, 64, 100 or 4096,
// across a change of vector size between two dsp calls, and in either chain.
TEST_F(Gendy, OutputDoesNotDependOnTheVectorSize) {
    const char* texts[] = {"vx.gendy1~ 9 @ampdist 1 @durdist 3",
                           "vx.gendy1~ @ampdist 0 @durdist 2 @knum 5",
                           "vx.gendy2~ 9 @ampdist 3 @durdist 1",
                           "vx.gendy2~ @ampdist 4 @durdist 5",
                           "vx.gendy3~ 9 @ampdist 2 @durdist 3 @freq 880",
                           "vx.gendy3~ @ampdist 5 @durdist 6 @ddparam 0.3"};
    constexpr int total = 12288;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto render = [&](std::initializer_list<int> sizes) {
            std::srand(31);
            auto box = make(text, *sizes.begin());
            std::vector<float> out;
            for (int size : sizes) {
                host.set_vector_size(size);
                box->dsp();
                const size_t until = out.size() + size_t(total) / sizes.size();
                while (out.size() < until) {
                    EXPECT_TRUE(box->perform());
                    out.insert(out.end(), box->output(), box->output() + size);
                }
            }
            out.resize(total / sizes.size() * sizes.size());
            return out;
        };
        const auto ones = render({1});
        for (int size : {3, 64, 100, 4096})
            EXPECT_EQ(render({size}), ones) << size;
        EXPECT_EQ(render({64, 3, 512}), ones);
        host.set_chain(32); // the 32-bit routine, the same loop
        EXPECT_EQ(render({64}), ones);
        host.set_chain(64);
        bool varies = false;
        for (float v : ones)
            varies = varies || v != ones[0];
        EXPECT_TRUE(varies);
    }
}

// ---------------------------------------------------------------- gendy3

TEST_F(Gendy, Gendy3CycleLengthAt440Hz) {
    auto box = make("vx.gendy3~", 1);
    auto* x = box->as<gendy3_object>();
    std::vector<int> rebuilds; // samples at which the points walk
    for (int i = 0; i < 44100; ++i) {
        const rng_state before = x->rng;
        ASSERT_TRUE(box->perform());
        if (!same_rng(before, x->rng)) rebuilds.push_back(i);
    }
    EXPECT_EQ(bits_of(x->phase_step), 0x3c2377eeu); // r(r(1 / 44100) * 440), about 0.00997732
    ASSERT_EQ(rebuilds.front(), 0);
    for (size_t k = 1; k < rebuilds.size(); ++k) {
        const int gap = rebuilds[k] - rebuilds[k - 1];
        EXPECT_TRUE(gap == 100 || gap == 101) << gap;
    }
    const double mean = double(rebuilds.back()) / double(rebuilds.size() - 1);
    EXPECT_NEAR(mean, 44100.0 / 440.0, 0.01);
}

TEST_F(Gendy, Gendy3RebuildDrawsAndKnum) {
    struct Case {
        const char* text;
        int draws; // 2N - 1
        int32_t active;
    };
    const Case cases[] = {{"vx.gendy3~ 12", 23, 12},
                          {"vx.gendy3~ 12 @knum 3", 5, 3},
                          {"vx.gendy3~ 12 @knum 40", 23, 12},
                          {"vx.gendy3~ 1", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto box = make(c.text, 1);
        auto* x = box->as<gendy3_object>();
        const std::vector<float> amplitudes(x->amplitudes, x->amplitudes + x->cps);
        const std::vector<float> durations(x->durations, x->durations + x->cps);
        for (int cycle = 0; cycle < 5; ++cycle) {
            const rng_state expect = advanced(x->rng, c.draws);
            ASSERT_TRUE(box->perform());
            ASSERT_TRUE(same_rng(x->rng, expect)) << "cycle " << cycle;
            EXPECT_EQ(x->amplitudes[0], 0.0f);
            while (x->phase < 1.0)
                ASSERT_TRUE(box->perform());
        }
        for (int32_t p = c.active; p < x->cps; ++p) {
            EXPECT_EQ(x->amplitudes[p], amplitudes[size_t(p)]) << p;
            EXPECT_EQ(x->durations[p], durations[size_t(p)]) << p;
        }
    }
}

TEST_F(Gendy, Gendy3CyclesStartAtTheFirstAdmittedPoint) {
    // Each cycle's first segment starts at the first admitted point's
    // amplitude: 0 while point 0 is admitted, which the default durations
    // make sure of. The very first sample, at phase 0, is that amplitude.
    auto box = make("vx.gendy3~ 12 @ampscale 1", 1);
    auto* x = box->as<gendy3_object>();
    int cycles = 0;
    for (int i = 0; i < 2000; ++i) {
        const rng_state before = x->rng;
        ASSERT_TRUE(box->perform());
        if (i == 0) {
            EXPECT_EQ(box->output()[0], 0.0f);
        }
        if (same_rng(before, x->rng)) continue;
        ++cycles;
        EXPECT_EQ(x->segment_index, 0);
        EXPECT_EQ(x->start_amplitude, 0.0f) << "sample " << i;
        EXPECT_EQ(x->amplitudes[0], 0.0f);
    }
    EXPECT_GT(cycles, 15);

    // Point 0 left out (at 100 Hz it needs a hundredth of the cycle).
    auto late = make("vx.gendy3~ 4 @freq 1 @durscale 0", 1, 100.0f);
    auto* y = late->as<gendy3_object>();
    const float durations[4] = {0.01f, 1.0f, 1.0f, 1.0f};
    std::memcpy(y->durations, durations, sizeof durations);
    ASSERT_TRUE(late->perform());
    EXPECT_EQ(late->output()[0], y->amplitudes[1]);
    EXPECT_NE(late->output()[0], 0.0f);
}

TEST_F(Gendy, Gendy3FrozenPointsRepeatEveryCycle) {
    // 1024 Hz at 32768 Hz: 32 samples per cycle, exact in the phase.
    auto box = make("vx.gendy3~ 5 @ampscale 0 @durscale 0 @freq 1024 @ampdist 2", 64, 32768.0f);
    const auto out = run(*box, 20);
    for (size_t t = 0; t + 32 < out.size(); ++t)
        ASSERT_EQ(out[t], out[t + 32]) << t;
    bool varies = false;
    for (size_t t = 1; t < 32; ++t)
        varies = varies || out[t] != out[0];
    EXPECT_TRUE(varies);
}

TEST_F(Gendy, Gendy3LeavesOutPointsShorterThanASample) {
    // At 100 Hz a point needs a hundredth of the cycle to be admitted.
    auto box = make("vx.gendy3~ 4 @freq 1 @durscale 0", 1, 100.0f);
    auto* x = box->as<gendy3_object>();
    const float durations[4] = {1.0f, 1.0f, 0.01f, 1.0f};
    std::memcpy(x->durations, durations, sizeof durations);
    const float a2 = x->amplitudes[2];
    ASSERT_TRUE(box->perform());
    // The sum is 3.01; a duration of 1 becomes r(1 / 3.01) = 0.33222592,
    // 0.01 becomes 0.0033223, below 1 / 100.
    const double nd = double(from_bits(0x3eaa1984));
    EXPECT_EQ(x->cycle_amplitudes[0], 0.0f);
    EXPECT_EQ(x->cycle_amplitudes[1], x->amplitudes[1]);
    EXPECT_EQ(x->cycle_amplitudes[2], x->amplitudes[3]);
    EXPECT_EQ(x->cycle_amplitudes[3], 0.0f);
    EXPECT_EQ(x->cycle_durations[0], nd);
    EXPECT_EQ(x->cycle_durations[1], nd);
    EXPECT_EQ(x->cycle_durations[2], nd);
    EXPECT_EQ(x->cycle_durations[3], 2.0);
    EXPECT_NE(x->amplitudes[2], a2); // the left-out point still walks
    EXPECT_EQ(x->segment_slope, 3.0f);

    // 400 points, none with a hundredth of the cycle: the output is 0.
    auto silent = make("vx.gendy3~ 400 @freq 1", 64, 100.0f);
    auto* y = silent->as<gendy3_object>();
    const auto out = run(*silent, 10);
    EXPECT_EQ(y->cycle_durations[0], 2.0);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(Gendy, Gendy3SinglePointIsSilent) {
    for (const char* text : {"vx.gendy3~ 1 @ampscale 1", "vx.gendy3~ 12 @knum 1 @ampscale 1"}) {
        SCOPED_TRACE(text);
        auto box = make(text, 64);
        for (float v : run(*box, 50))
            ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(Gendy, Gendy3ClosingSegmentEndsAtZeroWithEveryPointAdmitted) {
    // A cycle list whose admitted points end early, all cps points admitted:
    // the closing segment holds 0, and its end amplitude (past the list) is 0.
    auto box = make("vx.gendy3~ 2 @freq 100", 1);
    auto* x = box->as<gendy3_object>();
    ASSERT_TRUE(box->perform());
    x->cycle_durations[0] = 0.25;
    x->cycle_durations[1] = 0.25;
    x->cycle_amplitudes[0] = 0.0f;
    x->cycle_amplitudes[1] = 0.75f;
    x->segment_end = 0.25; // the first segment as rebuilt with these lists
    x->segment_slope = 4.0f;
    x->end_amplitude = 0.75f;
    bool closing = false;
    while (x->phase < 1.0) {
        ASSERT_TRUE(box->perform());
        if (x->segment_index == 2) {
            closing = true;
            EXPECT_EQ(x->end_amplitude, 0.0f);
            EXPECT_EQ(x->segment_slope, 0.0f);
            EXPECT_EQ(box->output()[0], 0.0f);
        }
    }
    EXPECT_TRUE(closing);
}

TEST_F(Gendy, Gendy3PhaseStepOfOneOrMoreRebuildsEverySample) {
    // 66150 Hz at 44100 Hz: a phase step of exactly 1.5. Two frozen points,
    // amplitudes 0 and 0.5, each half of the cycle: the first segment has
    // slope 2. After the first sample every sample rebuilds the cycle at a
    // phase of k / 2, so x = k and the output runs along that segment's line
    // beyond its end: 0, 0.5, 1, 1.5, ...
    auto box = make("vx.gendy3~ 2 @freq 66150 @ampscale 0 @durscale 0", 1);
    auto* x = box->as<gendy3_object>();
    x->amplitudes[1] = 0.5f;
    x->durations[0] = x->durations[1] = 0.5f;
    for (int k = 0; k < 50; ++k) {
        const rng_state expect = advanced(x->rng, 3);
        ASSERT_TRUE(box->perform());
        EXPECT_TRUE(same_rng(x->rng, expect)) << k;
        EXPECT_EQ(x->phase_step, 1.5f);
        EXPECT_EQ(x->segment_index, 0);
        EXPECT_EQ(x->segment_slope, 2.0f);
        EXPECT_EQ(x->phase, 1.5 + 0.5 * k) << k;
        EXPECT_EQ(box->output()[0], 0.5f * float(k)) << k;
    }
}

// ---------------------------------------------------------------- output range

// Frequencies near the float range: samples that would be infinite or NaN
// are written as 0, and a phase that has overflowed (gendy1, gendy2) starts
// the next vector with a breakpoint, as at creation.
TEST_F(Gendy, OverflowingPhaseStepRestartsTheRing) {
    // 3.4e38 Hz over 65536 points at 44100 Hz: a phase step of
    // r(7.7e33 * 65536), infinite.
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        SCOPED_TRACE(name);
        auto box = make(std::string(name) + " 65536 @minfreq 3.4e38 @maxfreq 3.4e38", 4);
        const bool g1 = std::string(name) == "vx.gendy1~";
        auto phase = [&] {
            return g1 ? box->as<gendy1_object>()->phase : box->as<gendy2_object>()->phase;
        };
        auto end = [&] {
            return g1 ? box->as<gendy1_object>()->end_amplitude
                      : box->as<gendy2_object>()->end_amplitude;
        };
        for (int v = 0; v < 5; ++v) {
            const float last_end = end();
            ASSERT_TRUE(box->perform());
            // The breakpoint at the first sample outputs the start amplitude,
            // the amplitude reached last; the phase is then infinite.
            EXPECT_EQ(box->output()[0], v == 0 ? 0.0f : last_end) << v;
            for (int i = 1; i < 4; ++i)
                EXPECT_EQ(box->output()[i], 0.0f) << v << " " << i;
            EXPECT_EQ(phase(), 1.0);
        }
        // With audible frequencies it plays again.
        box->set_attr("minfreq", 440);
        box->set_attr("maxfreq", 660);
        box->set_attr("knum", 12);
        const auto out = run(*box, 20);
        bool moves = false;
        for (float v : out) {
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
            moves = moves || v != out[0];
        }
        EXPECT_TRUE(moves);
        EXPECT_LT(phase(), 1.0);
    }
}

TEST_F(Gendy, ExtrapolationBeyondTheFloatRangeIsWrittenAsZero) {
    // gendy3 at 3e38 Hz rebuilds every sample at a phase growing by about
    // 6.8e33 per sample; two frozen points, 0 and 0.5 for half the cycle
    // each, give x = 2 * phase and the sample x / 2 until x leaves the float
    // range near sample 25000. The phase itself stays finite.
    auto box = make("vx.gendy3~ 2 @freq 3e38 @ampscale 0 @durscale 0", 4096);
    auto* x = box->as<gendy3_object>();
    x->amplitudes[1] = 0.5f;
    x->durations[0] = x->durations[1] = 0.5f;
    const auto out = run(*box, 8);
    EXPECT_EQ(out[0], 0.0f);
    for (size_t k = 2; k < 24000; ++k)
        ASSERT_GT(out[k], out[k - 1]) << k;
    EXPECT_GT(out[23999], 1e38f);
    for (size_t k = 26000; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_TRUE(std::isfinite(x->phase));
    EXPECT_GT(x->phase, 1e38);
}

// ---------------------------------------------------------------- seed message

// "seed N" posts the seed for the next vector; the vector restarts the
// generator with it before its first draw, and leaves the walks and the
// running segment as they are.
TEST_F(Gendy, SeedRestartsTheGeneratorAtTheNextVector) {
    // Seed 0xEEF79411 gives the registers 0x47BE121B, 0xB5C3ACAE, 0x6139B073
    // and the outputs 0xDDF66488, 0xE5ABA14D, 0x641E7082, ...
    const rng_state seeded = {0x47BE121Bu, 0xB5C3ACAEu, 0x6139B073u};
    struct Case {
        const char* text;
        int draws; // taken together at a breakpoint or rebuild
    };
    const Case cases[] = {{"vx.gendy1~ 12", 2}, {"vx.gendy2~ 12", 1}, {"vx.gendy3~ 12", 23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::srand(5);
        auto box = make(c.text, 1);
        std::srand(5);
        auto twin = make(c.text, 1); // the same instance, not seeded
        auto pending = [&](vxhost::Box& b) -> uint64_t& {
            const std::string cls = b.info().name;
            return cls == "vx.gendy1~"   ? b.as<gendy1_object>()->pending_seed
                   : cls == "vx.gendy2~" ? b.as<gendy2_object>()->pending_seed
                                         : b.as<gendy3_object>()->pending_seed;
        };
        auto rng = [&](vxhost::Box& b) -> rng_state {
            const std::string cls = b.info().name;
            return cls == "vx.gendy1~"   ? b.as<gendy1_object>()->rng
                   : cls == "vx.gendy2~" ? b.as<gendy2_object>()->rng
                                         : b.as<gendy3_object>()->rng;
        };
        EXPECT_EQ(pending(*box), 0u);
        for (int i = 0; i < 150; ++i) {
            ASSERT_TRUE(box->perform());
            ASSERT_TRUE(twin->perform());
        }
        std::string error;
        // As a value a 32-bit long holds too (t_atom_long on 32-bit Windows).
        ASSERT_TRUE(
            box->send_message("seed", {vxhost::Atom::of_long(int32_t(0xEEF79411))}, 0, &error))
            << error;
        EXPECT_EQ(pending(*box), 0x1EEF79411u);
        // Until the next draw the two stay alike, sample for sample.
        int samples = 0;
        for (;; ++samples) {
            const rng_state before = rng(*twin);
            ASSERT_TRUE(box->perform());
            ASSERT_TRUE(twin->perform());
            EXPECT_EQ(pending(*box), 0u);
            if (!same_rng(rng(*twin), before)) break;
            ASSERT_EQ(box->output()[0], twin->output()[0]) << samples;
            ASSERT_TRUE(same_rng(rng(*box), seeded)) << samples;
            ASSERT_LT(samples, 200);
        }
        // Then the seeded generator's own first draws.
        EXPECT_TRUE(same_rng(rng(*box), advanced(seeded, c.draws)));
    }
    // The first draw after the seed in numbers: gendy1's first breakpoint
    // takes u1 = 0.8670409 (0xDDF66488) for its amplitude, as in
    // FirstSampleIsZeroAndFirstBreakpointWalksPointOne.
    auto box = make("vx.gendy1~ @ampdist 1 @adparam 0.5 @durdist 3", 1);
    auto* x = box->as<gendy1_object>();
    x->amplitudes[1] = 0.25f;
    x->durations[1] = 0.5f;
    ASSERT_TRUE(box->send_message("seed", {vxhost::Atom::of_long(int32_t(0xEEF79411))}));
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(bits_of(x->amplitudes[1]), 0x3ed131abu);
    EXPECT_EQ(bits_of(x->durations[1]), 0x3f28b41du);
    // A seed waits while the object is disabled.
    ASSERT_TRUE(box->send_message("seed", {vxhost::Atom::of_long(-1)})); // 0xFFFFFFFF
    box->set_disabled(true);
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(x->pending_seed, 0x1FFFFFFFFu);
    box->set_disabled(false);
    ASSERT_TRUE(box->perform());
    EXPECT_EQ(x->pending_seed, 0u);
}

} // namespace
