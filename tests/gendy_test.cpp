// The three breakpoint oscillators through the stand-in host: creation and
// its console lines, the attributes, seeding and draw order, and the
// behaviour of the walks sample by sample. The walks are seen through the
// output, against a model of each class written out here sample by sample
// from the pure step distributions and folds (tested in gendy_walks_test);
// the model runs on the same generator seed and the same attributes (read
// back through the host) as the box.
#include "core/rng/rng.h"
#include "fixture.h"
#include "gendy/walks.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using vxtest::run;

constexpr const char* gendy_classes[] = {"vx.gendy1~", "vx.gendy2~", "vx.gendy3~"};

uint32_t bits_of(float f) {
    return std::bit_cast<uint32_t>(f);
}

float r32(double x) {
    return float(x);
}

// A sample as written: 0 for one that is not finite.
float written(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// One oscillator written out. gendy1: at each breakpoint the point reached
// takes an amplitude step, then a duration step, each folded; the duration
// sets the segment frequency between minfreq and maxfreq. gendy2: the steps
// themselves walk, the amplitude step drawn from the map of the finished
// segment's start, all mirrored. gendy3: once per cycle every active point
// walks, the durations become shares of the cycle, and points with less
// than a sample's share are left out.
struct Model {
    int kind; // 1, 2 or 3
    int32_t ampdist = 0, durdist = 0, knum = 0, cps;
    float adparam = 1, ddparam = 1, minfreq = 440, maxfreq = 660, freq = 440;
    float ampscale = 0.5f, durscale = 0.5f, a = 1.17f, c = 0.31f;
    float sample_duration;
    rng_state rng;
    std::vector<float> amplitudes, durations, amplitude_steps, duration_steps, cycle_amplitudes;
    std::vector<double> cycle_durations;
    double phase = 1.0, segment_start = 0.0, segment_end = 0.0;
    float start = 0, end = 0, step = 0;
    int32_t point_index = 0, segment = 0, slope = 1;
    bool drew = false;             // the last sample walked the points
    std::vector<int32_t> left_out; // gendy3: points left out of the current cycle

    // As the new routine leaves it: the box's attributes, the generator
    // seeded with `seed` and the arrays filled in draw order.
    Model(const vxhost::Box& box, uint32_t seed, int32_t points, float sample_rate)
        : kind(box.info().name == "vx.gendy1~"   ? 1
               : box.info().name == "vx.gendy2~" ? 2
                                                 : 3),
          cps(points), sample_duration(r32(1.0 / double(sample_rate))) {
        read_attributes(box);
        rng_init(rng, seed);
        for (int32_t i = 0; i < cps; ++i) {
            amplitudes.push_back(2.0f * rng_unit(rng) - 1.0f);
            durations.push_back(rng_unit(rng));
            if (kind == 2) {
                amplitude_steps.push_back(2.0f * rng_unit(rng) - 1.0f);
                duration_steps.push_back(2.0f * rng_unit(rng) - 1.0f);
            }
            if (kind == 3) {
                cycle_amplitudes.push_back(2.0f * rng_unit(rng) - 1.0f);
                cycle_durations.push_back(1.0);
            }
        }
        if (kind == 3) {
            amplitudes[0] = 0.0f;
            cycle_amplitudes.push_back(0.0f);
            cycle_durations.push_back(0.0);
        }
    }

    void read_attributes(const vxhost::Box& box) {
        // A long beyond the 32-bit range acts as the 32-bit bound.
        auto get = [&](const char* name, auto& field) {
            using F = decltype(+field);
            if (auto v = box.get_attr(name)) {
                if constexpr (std::is_integral_v<F>)
                    field = F(std::clamp(*v, double(INT32_MIN), double(INT32_MAX)));
                else
                    field = F(*v);
            }
        };
        get("ampdist", ampdist);
        get("durdist", durdist);
        get("adparam", adparam);
        get("ddparam", ddparam);
        get("ampscale", ampscale);
        get("durscale", durscale);
        get("knum", knum);
        if (kind == 3) {
            get("freq", freq);
        } else {
            get("minfreq", minfreq);
            get("maxfreq", maxfreq);
        }
        if (kind == 2) {
            get("a", a);
            get("c", c);
        }
    }

    int32_t active() const { return knum >= 1 && knum <= cps ? knum : cps; }

    // |fractional part of start * a + c|, 0 where that is not a number.
    float map(float from) const {
        const float v = r32(double(from) * double(a) + double(c));
        const float u = r32(std::fabs(std::fmod(double(v), 1.0)));
        return u < 1.0f ? u : 0.0f;
    }

    void breakpoint() {
        phase -= 1.0;
        const int32_t points = active();
        const float ua = kind == 2 ? map(start) : 0.0f;
        const int32_t j = (point_index + 1) % points;
        point_index = j;
        float d;
        if (kind == 1) {
            const float u1 = rng_unit(rng), u2 = rng_unit(rng);
            amplitudes[size_t(j)] = gendy_fold_amplitude(
                r32(double(gendy_distribution(ampdist, adparam, u1)) * double(ampscale) +
                    double(amplitudes[size_t(j)])));
            d = gendy_fold_duration(
                r32(double(gendy_distribution(durdist, ddparam, u2)) * double(durscale) +
                    double(durations[size_t(j)])));
        } else {
            const float u = rng_unit(rng);
            const float sd = gendy_mirror(-1.0f, 1.0f,
                                          r32(double(gendy_distribution(durdist, ddparam, u)) +
                                              double(duration_steps[size_t(j)])));
            duration_steps[size_t(j)] = sd;
            d = gendy_mirror(0.0f, 1.0f,
                             r32(double(sd) * double(durscale) + double(durations[size_t(j)])));
            const float sa = gendy_mirror(-1.0f, 1.0f,
                                          r32(double(gendy_distribution(ampdist, adparam, ua)) +
                                              double(amplitude_steps[size_t(j)])));
            amplitude_steps[size_t(j)] = sa;
            amplitudes[size_t(j)] = gendy_mirror(
                -1.0f, 1.0f, r32(double(sa) * double(ampscale) + double(amplitudes[size_t(j)])));
        }
        durations[size_t(j)] = d;
        const double f = double(minfreq) + (double(maxfreq) - double(minfreq)) * double(d);
        step = r32(double(r32(f * double(sample_duration))) * double(points));
        start = end;
        end = amplitudes[size_t(j)];
    }

    void rebuild() {
        phase -= 1.0;
        const int32_t points = active();
        float sum = 0.0f;
        for (int32_t k = 0; k < points; ++k) {
            if (k > 0) {
                const float u = rng_unit(rng);
                amplitudes[size_t(k)] = gendy_mirror(
                    -1.0f, 1.0f,
                    r32(double(gendy_distribution(ampdist, adparam, u)) * double(ampscale) +
                        double(amplitudes[size_t(k)])));
            }
            const float u = rng_unit(rng);
            durations[size_t(k)] = gendy_mirror(
                0.01f, 1.0f,
                r32(double(gendy_distribution(durdist, ddparam, u)) * double(durscale) +
                    double(durations[size_t(k)])));
            sum = r32(double(sum) + double(durations[size_t(k)]));
        }
        const float scale = r32(1.0 / double(sum));
        size_t admitted = 0;
        left_out.clear();
        for (int32_t k = 0; k < points; ++k) {
            const float share = r32(double(durations[size_t(k)]) * double(scale));
            if (share >= sample_duration) {
                cycle_amplitudes[admitted] = amplitudes[size_t(k)];
                cycle_durations[admitted] = share;
                ++admitted;
            } else {
                left_out.push_back(k);
            }
        }
        cycle_amplitudes[admitted] = 0.0f; // the closing hold at 0
        cycle_durations[admitted] = 2.0;
        if (admitted + 1 < cycle_amplitudes.size()) cycle_amplitudes[admitted + 1] = 0.0f;
        step = r32(double(sample_duration) * double(freq));
        segment = -1;
        segment_end = 0.0;
        end = cycle_amplitudes[0];
    }

    float sample() {
        drew = phase >= 1.0;
        float out;
        if (kind != 3) {
            if (drew) breakpoint();
            out = r32((1.0 - phase) * double(start) + double(end) * phase);
        } else {
            if (drew) rebuild();
            if (segment_end <= phase) {
                start = end;
                ++segment;
                segment_start = segment_end;
                segment_end += cycle_durations[size_t(segment)];
                // Past the closing entry the end amplitude is 0.
                end = size_t(segment) + 1 < cycle_amplitudes.size()
                          ? cycle_amplitudes[size_t(segment) + 1]
                          : 0.0f;
                slope = int32_t(1.0 / (segment_end - segment_start));
            }
            const float t = r32((phase - segment_start) * double(slope));
            out = r32((1.0 - double(t)) * double(start) + double(t) * double(end));
        }
        phase += double(step);
        return written(out);
    }

    // The generator restarted, as a seed message does at the next vector.
    void seed_rng(uint32_t seed) { rng_init(rng, seed); }

    // At the end of a vector gendy1 and gendy2 restart a phase that has
    // overflowed with a breakpoint at the next sample.
    void end_vector() {
        if (kind != 3 && !std::isfinite(phase)) phase = 1.0;
    }
};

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

    // A box made after srand(`srand_seed`), and the model of it.
    struct Made {
        std::unique_ptr<vxhost::Box> box;
        std::unique_ptr<Model> model;
    };
    Made make_modelled(const std::string& text, int32_t cps, int vector_size = 64,
                       float sample_rate = 44100.0f, unsigned srand_seed = 1) {
        std::srand(srand_seed);
        const auto seed = uint32_t(std::rand());
        std::srand(srand_seed);
        Made m;
        m.box = make(text, vector_size, sample_rate);
        if (m.box) m.model = std::make_unique<Model>(*m.box, seed, cps, sample_rate);
        return m;
    }

    // Runs `vectors` perform calls, each sample checked to the bit against
    // the model; the index of the first mismatch, or -1.
    static long follow(vxhost::Box& box, Model& m, int vectors = 1) {
        long at = -1;
        for (int v = 0; v < vectors; ++v) {
            EXPECT_TRUE(box.perform());
            for (int i = 0; i < box.vector_size(); ++i) {
                const float want = m.sample();
                if (at < 0 && bits_of(box.output()[i]) != bits_of(want))
                    at = long(v) * box.vector_size() + i;
            }
            m.end_vector();
        }
        return at;
    }
    static long follow(Made& made, int vectors = 1) {
        return follow(*made.box, *made.model, vectors);
    }
};

// ---------------------------------------------------------------- creation

struct CountCase {
    const char* args;
    int32_t cps;
    const char* line;
    bool is_error;
};

// The count shows in the console line and in the output: the creation draws
// and the ring follow it.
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
            auto made = make_modelled(text, c.cps);
            ASSERT_TRUE(made.box);
            ASSERT_EQ(host.console().size(), 1u);
            const auto& line = host.console()[0];
            EXPECT_EQ(line.text, c.line);
            EXPECT_EQ(line.is_error, c.is_error);
            EXPECT_EQ(line.source, made.box->object());
            EXPECT_EQ(line.class_name, name);
            EXPECT_EQ(follow(made, 2), -1); // every count works
        }
    }
}

TEST_F(Gendy, AttributeArgumentsAreAppliedThroughTheirFilters) {
    auto box =
        make("vx.gendy1~ 5 @ampdist 9 @durdist -2 @adparam 7 @minfreq 0 @ampscale 3 @knum 4");
    EXPECT_EQ(host.console().back().text, "number of cps: 5");
    EXPECT_EQ(box->get_attr("ampdist"), 6);
    EXPECT_EQ(box->get_attr("durdist"), 0);
    EXPECT_EQ(box->get_attr("adparam"), 7.0); // not clipped
    EXPECT_EQ(box->get_attr("minfreq"), 1.0);
    EXPECT_EQ(box->get_attr("maxfreq"), 660.0);
    EXPECT_EQ(box->get_attr("ampscale"), 1.0);
    EXPECT_EQ(box->get_attr("knum"), 4);
    auto box3 = make("vx.gendy3~ @freq -5 @durscale -1");
    EXPECT_EQ(box3->get_attr("freq"), 1.0);
    EXPECT_EQ(box3->get_attr("durscale"), 0.0);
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

// Seeds from one rand() call per instance and fills the arrays in draw
// order: each box plays as its model, seeded with the next rand() value,
// from the first sample (0, a breakpoint from amplitude 0) on.
TEST_F(Gendy, SeedingAndInitialArrays) {
    std::srand(4242);
    const unsigned seeds[3] = {unsigned(std::rand()), unsigned(std::rand()), unsigned(std::rand())};
    std::srand(4242);
    const char* texts[3] = {"vx.gendy1~ 7", "vx.gendy2~ 6", "vx.gendy3~ 5"};
    const int32_t counts[3] = {7, 6, 5};
    std::unique_ptr<vxhost::Box> boxes[3];
    for (int k = 0; k < 3; ++k)
        boxes[k] = make(texts[k]);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(texts[k]);
        ASSERT_TRUE(boxes[k]);
        Model m(*boxes[k], seeds[k], counts[k], 44100.0f);
        EXPECT_EQ(bits_of(m.sample_duration), 0x37be37c6u); // about 1 / 44100
        EXPECT_EQ(follow(*boxes[k], m, 100), -1);
    }
    // gendy2's map starts from a and c as the new routine sets them.
    EXPECT_EQ(boxes[1]->get_attr("a"), double(1.17f));
    EXPECT_EQ(boxes[1]->get_attr("c"), double(0.31f));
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
            auto box = make(std::string(name) + " 3");
            ASSERT_TRUE(box);
            Model m(*box, seed, 3, 44100.0f);
            EXPECT_EQ(follow(*box, m, 20), -1);
        }
    }
}

// ---------------------------------------------------------------- gendy1 and gendy2

TEST_F(Gendy, FirstSampleIsZeroAndTheWalksFollowTheirDraws) {
    // Every distribution kind for amplitude and duration, so that each walk
    // and each fold shows in the output.
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        for (int kind = 0; kind <= 6; ++kind) {
            const std::string text = std::string(name) + " @ampdist " + std::to_string(kind) +
                                     " @adparam 0.5 @durdist " + std::to_string(6 - kind) +
                                     " @ddparam 0.3 @ampscale 1 @durscale 1";
            SCOPED_TRACE(text);
            auto made = make_modelled(text, 12, 1, 44100.0f, unsigned(kind + 10));
            ASSERT_TRUE(made.box);
            EXPECT_EQ(follow(made), -1);
            EXPECT_EQ(made.box->output()[0], 0.0f);
            EXPECT_EQ(made.model->point_index, 1); // the first breakpoint walks point 1
            EXPECT_EQ(follow(made, 3000), -1);
        }
    }
}

TEST_F(Gendy, SegmentFrequencyFromDuration) {
    // The phase step of 12 points at 44100 Hz is r(r(f * r(1 / 44100)) * 12);
    // with minfreq and maxfreq alike f is that frequency, whatever the
    // duration: 300, 900 and 440 Hz.
    struct Case {
        float minfreq, maxfreq;
        uint32_t step_bits; // 0 where f depends on the duration
    };
    const Case cases[] = {{300, 300, 0x3da72f05},
                          {900, 900, 0x3e7ac688},
                          {440, 440, 0x3df533e5},
                          {300, 900, 0},
                          {900, 300, 0}}; // short durations give the higher frequency
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " " << c.minfreq << " " << c.maxfreq);
            auto made = make_modelled(std::string(name) + " 12", 12, 1);
            ASSERT_TRUE(made.box->set_attr("minfreq", c.minfreq));
            ASSERT_TRUE(made.box->set_attr("maxfreq", c.maxfreq));
            made.model->read_attributes(*made.box);
            EXPECT_EQ(follow(made), -1);
            if (c.step_bits) {
                EXPECT_EQ(bits_of(made.model->step), c.step_bits);
            }
            EXPECT_EQ(follow(made, 2000), -1);
        }
    }
}

// Breakpoints of a box and its model run in step, one sample at a time:
// the point reached at each and its new amplitude.
struct Breakpoints {
    std::vector<int32_t> index;
    std::vector<float> end;
};

Breakpoints observe(vxhost::Box& box, Model& m, int samples) {
    Breakpoints b;
    for (int i = 0; i < samples; ++i) {
        EXPECT_TRUE(box.perform());
        const float want = m.sample();
        m.end_vector();
        EXPECT_EQ(bits_of(box.output()[0]), bits_of(want)) << "sample " << i;
        if (m.drew) {
            b.index.push_back(m.point_index);
            b.end.push_back(m.end);
        }
    }
    return b;
}

TEST_F(Gendy, KnumSelectsThePointsVisited) {
    struct Case {
        const char* knum;
        int32_t active;
    };
    // Counts beyond 32 bits (2^32 + 5 among them) are beyond every count: all
    // points, as where the host's long is 32-bit and saturates the value.
    const Case cases[] = {{"0", 12},          {"-2", 12},         {"20", 12},
                          {"12", 12},         {"3", 3},           {"1", 1},
                          {"4294967301", 12}, {"5000000000", 12}, {"-5000000000", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "knum " << c.knum);
        auto made = make_modelled(std::string("vx.gendy1~ 12 @knum ") + c.knum, 12, 1);
        const std::vector<float> amplitudes = made.model->amplitudes;
        const auto b = observe(*made.box, *made.model, 4000);
        ASSERT_GT(b.index.size(), 40u);
        for (size_t k = 0; k < b.index.size(); ++k)
            EXPECT_EQ(b.index[k], int32_t((k + 1) % c.active));
        for (int p = c.active; p < 12; ++p)
            EXPECT_EQ(made.model->amplitudes[size_t(p)], amplitudes[size_t(p)]) << p;
    }
    // A smaller count set while running wraps the index at the next breakpoint.
    auto made = make_modelled("vx.gendy2~ 12", 12, 1);
    while (made.model->point_index != 7)
        ASSERT_EQ(follow(made), -1);
    made.box->set_attr("knum", 3);
    made.model->read_attributes(*made.box);
    const auto b = observe(*made.box, *made.model, 500);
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
    auto g1 = make_modelled("vx.gendy1~ 6 @ampscale 0 @durscale 0 @ampdist 4", 6);
    const auto a1 = g1.model->amplitudes, d1 = g1.model->durations;
    EXPECT_EQ(follow(g1, 50), -1);
    EXPECT_EQ(g1.model->amplitudes, a1);
    EXPECT_EQ(g1.model->durations, d1);

    auto g2 = make_modelled("vx.gendy2~ 6 @ampscale 0 @durscale 0", 6);
    const auto a2 = g2.model->amplitudes, d2 = g2.model->durations, s2 = g2.model->amplitude_steps;
    EXPECT_EQ(follow(g2, 50), -1);
    EXPECT_EQ(g2.model->amplitudes, a2);
    EXPECT_EQ(g2.model->durations, d2);
    EXPECT_NE(g2.model->amplitude_steps, s2);
}

TEST_F(Gendy, ConstantDriftOfAmpdist6) {
    // Every amplitude step is +1 times ampscale; a sum above 1 folds back
    // to 2 minus the sum: with ampscale 1 a point at x in (0, 1] goes to
    // 1 - x, with ampscale 0.5 a point above 0.5 to 1.5 - x.
    struct Case {
        const char* ampscale;
        float scale;
    };
    const Case cases[] = {{"1", 1.0f}, {"0.5", 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ampscale);
        auto made = make_modelled(
            std::string("vx.gendy1~ 12 @ampdist 6 @adparam 1 @ampscale ") + c.ampscale, 12, 1);
        const std::vector<float> before = made.model->amplitudes;
        const auto b = observe(*made.box, *made.model, 3000);
        ASSERT_GT(b.end.size(), 48u);
        for (size_t k = 0; k < 12; ++k) {
            const float sum = float(double(before[(k + 1) % 12]) + double(c.scale));
            EXPECT_EQ(b.end[k], sum > 1.0f ? float(2.0 - double(sum)) : sum) << k;
        }
    }
}

TEST_F(Gendy, Gendy2AmplitudeMapDrivesTheSteps) {
    // The amplitude step is drawn at the map value of the previous start
    // amplitude, |fmod(start * a + c, 1)|: with a = 0 that is |fmod(c, 1)|
    // throughout, the remainder's sign dropped.
    struct Case {
        const char* attrs;
        float map_at_zero_a; // -1 when a is not 0
    };
    const Case cases[] = {
        {"", -1}, {"@a 0 @c 1.25", 0.25f}, {"@a 0 @c -0.75", 0.75f}, {"@a -3.5 @c 0.2", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        auto made = make_modelled(std::string("vx.gendy2~ 12 ") + c.attrs, 12, 1);
        if (c.map_at_zero_a >= 0) {
            for (float start : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f})
                EXPECT_EQ(made.model->map(start), c.map_at_zero_a) << start;
        }
        const auto b = observe(*made.box, *made.model, 3000);
        ASSERT_GT(b.index.size(), 24u);
        for (size_t j = 0; j < 12; ++j) {
            EXPECT_TRUE(made.model->duration_steps[j] >= -1.0f &&
                        made.model->duration_steps[j] <= 1.0f);
            EXPECT_TRUE(made.model->durations[j] >= 0.0f && made.model->durations[j] <= 1.0f);
        }
    }
}

TEST_F(Gendy, Gendy2MapStaysUniformForHugeAttributes) {
    // start * a + c beyond the float range must not turn the points into NaN.
    auto made = make_modelled("vx.gendy2~ 12 @a 3e38 @c 3e38 @ampscale 1", 12);
    EXPECT_EQ(follow(made, 200), -1);
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(std::isfinite(made.model->amplitudes[size_t(i)])) << i;
    for (float v : run(*made.box, 20))
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Gendy, PhaseStepOfOneOrMoreBreaksEverySample) {
    // 12 points of 5000 Hz at 44100 Hz: a step of about 1.36.
    for (const char* name : {"vx.gendy1~", "vx.gendy2~"}) {
        SCOPED_TRACE(name);
        auto made = make_modelled(std::string(name) + " 12 @minfreq 5000 @maxfreq 5000", 12, 1);
        Model& m = *made.model;
        ASSERT_EQ(follow(made), -1);
        const float step = m.step;
        ASSERT_GE(step, 1.0f);
        for (int i = 0; i < 50; ++i) {
            const double before = m.phase;
            const int32_t j = m.point_index;
            ASSERT_EQ(follow(made), -1) << i;
            EXPECT_TRUE(m.drew);
            EXPECT_EQ(m.point_index, (j + 1) % 12);
            EXPECT_EQ(m.phase, before - 1.0 + double(step));
            EXPECT_TRUE(std::isfinite(made.box->output()[0]));
        }
        EXPECT_GT(m.phase, 10.0); // the output extrapolates ever further
    }
}

// gendy1 works out its samples in blocks from one breakpoint to the next;
// the model, sample by sample, must not see where blocks and vectors end.
// At 32768 Hz with 4 points of one frequency the segments are exact: 1024
// Hz gives 8 samples (a block's length), 512 Hz 16, 2048 Hz 4, 8192 Hz a
// step of exactly 1 and 12288 Hz 1.5 (a breakpoint at every sample); 1170
// Hz mixes 7 and 8. Vectors of 8 and 64 put the breakpoints of 8-sample
// segments on their first sample, 7 and 9 move them along.
TEST_F(Gendy, Gendy1BlocksFollowTheModelAtEveryVectorSize) {
    struct Case {
        const char* text;
        int32_t cps;
        float sample_rate;
        int vectors_of_64; // length of the run, in 64-sample vectors
    };
    const Case cases[] = {
        {"vx.gendy1~ 4 @minfreq 1024 @maxfreq 1024", 4, 32768.0f, 40},
        {"vx.gendy1~ 4 @minfreq 512 @maxfreq 512", 4, 32768.0f, 40},
        {"vx.gendy1~ 4 @minfreq 2048 @maxfreq 2048", 4, 32768.0f, 40},
        {"vx.gendy1~ 4 @minfreq 8192 @maxfreq 8192", 4, 32768.0f, 10},
        {"vx.gendy1~ 4 @minfreq 12288 @maxfreq 12288", 4, 32768.0f, 10},
        {"vx.gendy1~ 4 @minfreq 1170 @maxfreq 1170", 4, 32768.0f, 40},
        {"vx.gendy1~", 12, 44100.0f, 60},
        {"vx.gendy1~ 3 @minfreq 20 @maxfreq 9000 @durscale 1", 3, 44100.0f, 60},
        // An infinite step: the phase overflows at the first breakpoint.
        {"vx.gendy1~ 65536 @minfreq 3.4e38 @maxfreq 3.4e38", 65536, 44100.0f, 2},
    };
    for (const auto& c : cases) {
        for (int chain : {64, 32}) {
            for (int size : {1, 7, 8, 9, 64, 512}) {
                SCOPED_TRACE(testing::Message()
                             << c.text << ", vector " << size << ", chain " << chain);
                host.set_chain(chain);
                auto made = make_modelled(c.text, c.cps, size, c.sample_rate);
                ASSERT_TRUE(made.box);
                const int vectors = std::max(1, c.vectors_of_64 * 64 / size);
                EXPECT_EQ(follow(made, vectors), -1);
            }
        }
    }
    host.set_chain(64);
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
    auto made = make_modelled("vx.gendy3~", 12, 1);
    std::vector<int> rebuilds; // samples at which the points walk
    for (int i = 0; i < 44100; ++i) {
        ASSERT_EQ(follow(made), -1) << i;
        if (made.model->drew) rebuilds.push_back(i);
    }
    EXPECT_EQ(bits_of(made.model->step), 0x3c2377eeu); // r(r(1 / 44100) * 440), about 0.00997732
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
        int32_t cps, active;
    };
    const Case cases[] = {{"vx.gendy3~ 12", 12, 12},
                          {"vx.gendy3~ 12 @knum 3", 12, 3},
                          {"vx.gendy3~ 12 @knum 40", 12, 12},
                          {"vx.gendy3~ 1", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto made = make_modelled(c.text, c.cps, 1);
        Model& m = *made.model;
        const std::vector<float> amplitudes = m.amplitudes, durations = m.durations;
        for (int cycle = 0; cycle < 5; ++cycle) {
            // One rebuild per cycle, 2N - 1 draws: the model's draws are the box's.
            ASSERT_EQ(follow(made), -1);
            ASSERT_TRUE(m.drew) << "cycle " << cycle;
            EXPECT_EQ(m.amplitudes[0], 0.0f);
            while (m.phase < 1.0)
                ASSERT_EQ(follow(made), -1);
        }
        for (int32_t p = c.active; p < c.cps; ++p) {
            EXPECT_EQ(m.amplitudes[size_t(p)], amplitudes[size_t(p)]) << p;
            EXPECT_EQ(m.durations[size_t(p)], durations[size_t(p)]) << p;
        }
    }
}

// The first srand value from 1 on whose model of `box`, after its first
// rebuild at 100 Hz (where a point needs a hundredth of the cycle), leaves
// out exactly the points `left_out`; 0 when none within a thousand.
unsigned seed_leaving_out(const vxhost::Box& box, int32_t cps,
                          const std::vector<int32_t>& left_out) {
    for (unsigned s = 1; s < 1000; ++s) {
        std::srand(s);
        Model m(box, uint32_t(std::rand()), cps, 100.0f);
        m.sample();
        if (m.left_out == left_out) return s;
    }
    return 0;
}

TEST_F(Gendy, Gendy3CyclesStartAtTheFirstAdmittedPoint) {
    // Each cycle's first segment starts at the first admitted point's
    // amplitude: 0 while point 0 is admitted. The very first sample, at
    // phase 0, is that amplitude.
    auto made = make_modelled("vx.gendy3~ 12 @ampscale 1", 12, 1);
    int cycles = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(follow(made), -1) << i;
        if (i == 0) {
            EXPECT_EQ(made.box->output()[0], 0.0f);
        }
        if (!made.model->drew) continue;
        ++cycles;
        EXPECT_EQ(made.model->segment, 0);
        EXPECT_EQ(made.model->start, 0.0f) << "sample " << i;
    }
    EXPECT_GT(cycles, 15);

    // Point 0 left out (at 100 Hz it needs a hundredth of the cycle): the
    // cycle starts at point 1's amplitude.
    const std::string late = "vx.gendy3~ 4 @freq 1 @durscale 0";
    auto probe = make(late, 1, 100.0f);
    const unsigned s = seed_leaving_out(*probe, 4, {0});
    ASSERT_NE(s, 0u);
    auto left = make_modelled(late, 4, 1, 100.0f, s);
    ASSERT_EQ(follow(left), -1);
    EXPECT_EQ(left.box->output()[0], left.model->amplitudes[1]);
    EXPECT_NE(left.box->output()[0], 0.0f);
    EXPECT_EQ(follow(left, 300), -1);
}

TEST_F(Gendy, Gendy3LeavesOutPointsShorterThanASample) {
    // At 100 Hz a point needs a hundredth of the cycle to be admitted; a
    // point left out still walks, and the cycle runs over those admitted.
    const std::string text = "vx.gendy3~ 4 @freq 1 @durscale 0";
    auto probe = make(text, 1, 100.0f);
    const unsigned s = seed_leaving_out(*probe, 4, {2});
    ASSERT_NE(s, 0u);
    auto made = make_modelled(text, 4, 1, 100.0f, s);
    const float a2 = made.model->amplitudes[2];
    ASSERT_EQ(follow(made), -1);
    EXPECT_EQ(made.model->cycle_amplitudes[2], made.model->amplitudes[3]);
    EXPECT_EQ(made.model->cycle_durations[3], 2.0);
    EXPECT_NE(made.model->amplitudes[2], a2); // the left-out point still walks
    EXPECT_EQ(follow(made, 500), -1);

    // 400 points, none with a hundredth of the cycle: the output is 0.
    auto silent = make("vx.gendy3~ 400 @freq 1", 64, 100.0f);
    for (float v : run(*silent, 10))
        ASSERT_EQ(v, 0.0f);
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

TEST_F(Gendy, Gendy3SinglePointIsSilent) {
    for (const char* text : {"vx.gendy3~ 1 @ampscale 1", "vx.gendy3~ 12 @knum 1 @ampscale 1"}) {
        SCOPED_TRACE(text);
        auto box = make(text, 64);
        for (float v : run(*box, 50))
            ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(Gendy, Gendy3ClosingSegmentEndsAtZeroWithEveryPointAdmitted) {
    // The admitted shares of a cycle sum to a little less than 1 when their
    // rounding falls that way: with 100000 points at 1e7 Hz (where every
    // point is admitted) and 10 Hz, a few samples at the end of the cycle
    // fall into the closing hold at 0, whose end amplitude lies past the
    // lists. It ends at 0.
    const std::string text = "vx.gendy3~ 100000 @freq 10";
    constexpr int32_t cps = 100000;
    constexpr float rate = 1e7f;
    auto probe = make(text, 1, rate);
    ASSERT_TRUE(probe);
    unsigned chosen = 0;
    for (unsigned s = 1; s < 20 && !chosen; ++s) {
        std::srand(s);
        Model m(*probe, uint32_t(std::rand()), cps, rate);
        m.sample();
        double shares = 0.0;
        for (int32_t k = 0; k < cps; ++k)
            shares += m.cycle_durations[size_t(k)];
        if (m.left_out.empty() && 1.0 - shares > 3.0 * double(m.step)) chosen = s;
    }
    ASSERT_NE(chosen, 0u);
    probe.reset();
    auto made = make_modelled(text, cps, 1, rate, chosen);
    Model& m = *made.model;
    int closing = 0;
    for (int i = 0; i < 1100000; ++i) {
        ASSERT_EQ(follow(made), -1) << i;
        if (m.segment == cps) {
            ++closing;
            EXPECT_EQ(m.end, 0.0f);
            EXPECT_EQ(made.box->output()[0], 0.0f) << i;
        }
        if (closing && m.drew) break;
    }
    EXPECT_GT(closing, 1);
}

TEST_F(Gendy, Gendy3PhaseStepOfOneOrMoreRebuildsEverySample) {
    // 66150 Hz at 44100 Hz: a phase step of exactly 1.5. Two frozen points:
    // after the first sample every sample rebuilds the cycle at a phase of
    // k / 2, stays in the first segment and runs along its line beyond its
    // end.
    auto made = make_modelled("vx.gendy3~ 2 @freq 66150 @ampscale 0 @durscale 0", 2, 1);
    Model& m = *made.model;
    ASSERT_EQ(follow(made), -1);
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(follow(made), -1) << k;
        EXPECT_TRUE(m.drew) << k;
        EXPECT_EQ(m.step, 1.5f);
        EXPECT_EQ(m.segment, 0);
        EXPECT_EQ(m.phase, 2.0 + 0.5 * k) << k;
    }
    EXPECT_GT(std::fabs(made.box->output()[0]), 1.0f); // beyond the points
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
        auto made =
            make_modelled(std::string(name) + " 65536 @minfreq 3.4e38 @maxfreq 3.4e38", 65536, 4);
        vxhost::Box& box = *made.box;
        for (int v = 0; v < 5; ++v) {
            const float last_end = made.model->end;
            ASSERT_EQ(follow(made), -1) << v;
            // The breakpoint at the first sample outputs the start amplitude,
            // the amplitude reached last; the phase is then infinite.
            EXPECT_EQ(box.output()[0], v == 0 ? 0.0f : last_end) << v;
            for (int i = 1; i < 4; ++i)
                EXPECT_EQ(box.output()[i], 0.0f) << v << " " << i;
            EXPECT_EQ(made.model->phase, 1.0);
        }
        // With audible frequencies it plays again.
        box.set_attr("minfreq", 440);
        box.set_attr("maxfreq", 660);
        box.set_attr("knum", 12);
        made.model->read_attributes(box);
        ASSERT_EQ(follow(made, 20), -1);
        const auto out = run(box, 20);
        bool moves = false;
        for (float v : out) {
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
            moves = moves || v != out[0];
        }
        EXPECT_TRUE(moves);
    }
}

TEST_F(Gendy, ExtrapolationBeyondTheFloatRangeIsWrittenAsZero) {
    // gendy3 at 3e38 Hz rebuilds every sample at a phase growing by about
    // 6.8e33 per sample; two frozen points give a line through the first
    // segment whose samples grow until they leave the float range (near
    // sample 25000 for points of 0 and 0.5 sharing the cycle). The phase
    // itself stays finite.
    auto made = make_modelled("vx.gendy3~ 2 @freq 3e38 @ampscale 0 @durscale 0", 2, 4096);
    ASSERT_EQ(follow(made, 8), -1);
    EXPECT_TRUE(std::isfinite(made.model->phase));
    EXPECT_GT(made.model->phase, 1e38);
    auto twin = make_modelled("vx.gendy3~ 2 @freq 3e38 @ampscale 0 @durscale 0", 2, 4096);
    const auto out = run(*twin.box, 8);
    EXPECT_EQ(out[0], 0.0f);
    // Growing in size up to the last finite sample, then 0 from there on.
    size_t last = 1;
    while (last + 1 < out.size() && out[last + 1] != 0.0f)
        ++last;
    ASSERT_GT(last, 10000u);
    ASSERT_LT(last + 1, out.size());
    for (size_t k = 2; k <= last; ++k)
        ASSERT_GT(std::fabs(out[k]), std::fabs(out[k - 1])) << k;
    EXPECT_GT(std::fabs(out[last]), 1e37f);
    for (size_t k = last + 1; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
}

// ---------------------------------------------------------------- seed message

// "seed N" restarts the generator with N at the next vector, before its
// first draw, and leaves the walks and the running segment as they are.
TEST_F(Gendy, SeedRestartsTheGeneratorAtTheNextVector) {
    // Seed 0xEEF79411 gives the registers 0x47BE121B, 0xB5C3ACAE, 0x6139B073.
    rng_state seeded;
    rng_init(seeded, 0xEEF79411u);
    ASSERT_EQ(seeded.s1, 0x47BE121Bu);
    ASSERT_EQ(seeded.s2, 0xB5C3ACAEu);
    ASSERT_EQ(seeded.s3, 0x6139B073u);
    for (const char* name : gendy_classes) {
        const std::string text = std::string(name) + " 12";
        SCOPED_TRACE(text);
        auto made = make_modelled(text, 12, 1, 44100.0f, 5);
        auto twin = make_modelled(text, 12, 1, 44100.0f, 5); // the same instance, not seeded
        ASSERT_EQ(follow(made, 150), -1);
        ASSERT_EQ(follow(twin, 150), -1);
        std::string error;
        // As a value a 32-bit long holds too (t_atom_long on 32-bit Windows).
        ASSERT_TRUE(
            made.box->send_message("seed", {vxhost::Atom::of_long(int32_t(0xEEF79411))}, 0, &error))
            << error;
        made.model->seed_rng(0xEEF79411u);
        // Until the next draw the two stay alike, sample for sample; then
        // the seeded one draws the new sequence.
        for (int samples = 0;; ++samples) {
            ASSERT_EQ(follow(made), -1) << samples;
            ASSERT_EQ(follow(twin), -1) << samples;
            if (twin.model->drew) break; // the first draw since the seed
            ASSERT_EQ(made.box->output()[0], twin.box->output()[0]) << samples;
            ASSERT_LT(samples, 200);
        }
        ASSERT_EQ(follow(made, 500), -1); // the seed is taken once
    }
    // A seed waits while the object is disabled.
    auto made = make_modelled("vx.gendy1~", 12, 1);
    ASSERT_TRUE(made.box->send_message("seed", {vxhost::Atom::of_long(-1)})); // 0xFFFFFFFF
    made.box->set_disabled(true);
    ASSERT_TRUE(made.box->perform());
    made.box->set_disabled(false);
    made.model->seed_rng(0xFFFFFFFFu);
    EXPECT_EQ(follow(made, 500), -1);
}

} // namespace
