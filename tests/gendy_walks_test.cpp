// Step distributions and folds of the breakpoint oscillators, called directly.
// Exact expectations are bit patterns from an independent double-precision
// evaluation of each formula; the approximate ones are the documented values.
#include "gendy/walks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

float from_bits(uint32_t b) {
    return std::bit_cast<float>(b);
}
uint32_t bits_of(float f) {
    return std::bit_cast<uint32_t>(f);
}

struct DistCase {
    int32_t kind;
    float p, u;
    uint32_t expected_bits; // exact result
    double about;           // documented value, to four places
};

TEST(GendyDistribution, KindsAtDocumentedAndProbingPoints) {
    const DistCase cases[] = {
        // p = 1, u = 0.75
        {0, 1.0f, 0.75f, 0x3f000000, 0.5},
        {1, 1.0f, 0.75f, 0x3db95769, 0.0905},
        {2, 1.0f, 0.75f, 0x3e227c4d, 0.1587},
        {3, 1.0f, 0.75f, 0x3f0c1b78, 0.5473},
        {4, 1.0f, 0.75f, 0x3f3504f3, 0.7071},
        {5, 1.0f, 0.75f, 0xbf197870, -0.5995},
        {6, 1.0f, 0.75f, 0x3f800000, 1.0},
        // p = 0.5, u = 0.25
        {0, 0.5f, 0.25f, 0xbf000000, -0.5},
        {1, 0.5f, 0.25f, 0xbe27e556, -0.1640},
        {2, 0.5f, 0.25f, 0xbeee25a5, -0.4651},
        {3, 0.5f, 0.25f, 0xbf08a49c, -0.5338},
        {4, 0.5f, 0.25f, 0xbf0a8bd4, -0.5412},
        {5, 0.5f, 0.25f, 0xbf1d5436, -0.6146},
        {6, 0.5f, 0.25f, 0x00000000, 0.0},
        // u = 0 at the ends of kinds 3 and 5
        {3, 1.0f, 0.0f, 0x3f7ffffa, 0.9999996},
        {5, 1.0f, 0.0f, 0xbf800000, -1.0},
        // Points where a float step, a float constant or pi/2 in place of
        // 1.5707963 changes the last bits.
        {1, 0x1.31e1bcp-7f, 0x1.a15b9p-1f, 0x3f211386, 0.6292},
        {2, 0x1.21cb5ap-1f, 0x1.15af08p-2f, 0xbed39ff2, -0.4133},
        {3, 0x1.bdb396p-1f, 0x1.49c9dp-3f, 0xbdefd9b8, -0.1171},
        {4, 0x1.eeb876p-3f, 0x1.516d38p-2f, 0xbeb255e2, -0.3483},
        {5, 0x1.b2e708p-3f, 0x1.2aaa94p-1f, 0x3ddd55a0, 0.1081},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " p " << c.p << " u " << c.u);
        const float v = gendy_distribution(c.kind, c.p, c.u);
        EXPECT_EQ(bits_of(v), c.expected_bits) << v;
        EXPECT_NEAR(v, c.about, 5e-5);
    }
}

TEST(GendyDistribution, ParameterClampAndKindSelection) {
    const float us[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f};
    for (int32_t kind = -1; kind <= 7; ++kind) {
        for (float u : us) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " u " << u);
            const float at_one = gendy_distribution(kind, 1.0f, u);
            const float at_min = gendy_distribution(kind, 0.0001f, u);
            EXPECT_EQ(bits_of(gendy_distribution(kind, 5.0f, u)), bits_of(at_one));
            EXPECT_EQ(bits_of(gendy_distribution(kind, 0.0f, u)), bits_of(at_min));
            EXPECT_EQ(bits_of(gendy_distribution(kind, -3.0f, u)), bits_of(at_min));
            // Above the clamp value the parameter is used as given (at
            // u = 0 and 0.5 some kinds do not depend on it).
            if (kind >= 1 && kind <= 6 && u != 0.0f && u != 0.5f) {
                EXPECT_NE(bits_of(gendy_distribution(kind, 0.3f, u)), bits_of(at_min));
            }
        }
    }
    for (float u : us) {
        const float uniform = gendy_distribution(0, 0.5f, u);
        EXPECT_EQ(uniform, 2.0f * u - 1.0f);
        EXPECT_EQ(bits_of(gendy_distribution(7, 0.5f, u)), bits_of(uniform));
        EXPECT_EQ(bits_of(gendy_distribution(-1, 0.5f, u)), bits_of(uniform));
        EXPECT_EQ(bits_of(gendy_distribution(6, 0.3f, u)), bits_of(gendy_distribution(6, 0.3f, 0)));
    }
    // The centre of the symmetric kinds.
    for (int32_t kind : {0, 1, 2, 4})
        EXPECT_EQ(gendy_distribution(kind, 0.7f, 0.5f), 0.0f);
    EXPECT_TRUE(std::isnan(gendy_distribution(6, std::nanf(""), 0.5f)));
}

TEST(GendyDistribution, StaysWithinItsRange) {
    // The walk's steps must stay finite and within about [-1, 1] for
    // every kind and clamped parameter, including the extreme draws.
    const float ps[] = {0.0001f, 0.001f, 0.1f, 0.5f, 0.9f, 1.0f};
    const float us[] = {0.0f, 0x1p-23f, 0.3f, 0.5f, 0.7f, 1.0f - 0x1p-23f};
    for (int32_t kind = 0; kind <= 6; ++kind)
        for (float p : ps)
            for (float u : us) {
                const float v = gendy_distribution(kind, p, u);
                EXPECT_TRUE(std::fabs(v) <= 1.0f + 1e-4f)
                    << "kind " << kind << " p " << p << " u " << u << ": " << v;
            }
}

enum class Fold { mirror, amplitude, duration };
struct FoldCase {
    Fold fold;
    float lower, upper; // mirror bounds
    float in;
    uint32_t out_bits;
};

TEST(GendyFolds, DocumentedMaps) {
    const FoldCase cases[] = {
        {Fold::mirror, -1, 1, 1.5f, 0x3f000000},       // 0.5
        {Fold::mirror, -1, 1, -1.5f, 0xbf000000},      // -0.5
        {Fold::mirror, -1, 1, 3.5f, 0xbf000000},       // -0.5
        {Fold::mirror, 0.01f, 1, -0.005f, 0x3ccccd05}, // about 0.025
        {Fold::mirror, 0.01f, 1, 0.003f, 0x3c8b4385},  // about 0.017
        {Fold::mirror, 0.01f, 1, 1.7f, 0x3e999998},    // about 0.3
        {Fold::mirror, 0, 1, 1.25f, 0x3f400000},       // 0.75
        {Fold::mirror, 0, 1, 2.0f, 0x00000000},        // 0
        {Fold::mirror, -1, 1, 1.9999999f, 0x34000000}, // 2^-23
        {Fold::mirror, -1, 1, 1.0f, 0x3f800000},       // a bound stays
        {Fold::mirror, -1, 1, -1.0f, 0xbf800000},      //
        {Fold::mirror, 0.01f, 1, 0.01f, 0x3c23d70a},   //
        {Fold::mirror, -1, 1, 0.25f, 0x3e800000},      // inside stays
        {Fold::amplitude, 0, 0, 1.5f, 0x3f000000},     // 0.5
        {Fold::amplitude, 0, 0, -1.5f, 0xbf000000},    // -0.5
        {Fold::amplitude, 0, 0, -3.5f, 0x3f000000},    // 0.5
        {Fold::amplitude, 0, 0, 2.0f, 0x00000000},     // 0
        {Fold::amplitude, 0, 0, 1.0f, 0x3f800000},     // bounds stay
        {Fold::amplitude, 0, 0, -1.0f, 0xbf800000},    //
        {Fold::duration, 0, 0, 1.25f, 0x3f400000},     // 0.75
        {Fold::duration, 0, 0, -0.25f, 0x3e800000},    // 0.25
        {Fold::duration, 0, 0, 2.0f, 0x40000000},      // 2: the remainder is 0
        {Fold::duration, 0, 0, 0.0f, 0x00000000},      // bounds stay
        {Fold::duration, 0, 0, 1.0f, 0x3f800000},      //
        {Fold::duration, 0, 0, -1.0f, 0x3f800000},     // 1
        // Where the folds without a branch could go astray: -0, rounding in
        // a + 4 and d + 2, the edges of their range and past it.
        {Fold::amplitude, 0, 0, -0.0f, 0x80000000},           // -0 stays
        {Fold::amplitude, 0, 0, -0x1.000002p+0f, 0xbf800000}, // a + 4 rounds to 3: -1
        {Fold::amplitude, 0, 0, -0x1.7ffffep+1f, 0x3f7ffffc}, // 2 - (1 + 2^-22)
        {Fold::amplitude, 0, 0, 3.0f, 0xbf800000},            // -1
        {Fold::amplitude, 0, 0, -3.0f, 0x3f800000},           // 1
        {Fold::amplitude, 0, 0, 2.5f, 0xbf000000},            // -0.5
        {Fold::amplitude, 0, 0, 3.5f, 0xbf000000},            // -0.5, past 3
        {Fold::amplitude, 0, 0, -1.25f, 0xbf400000},          // -0.75
        {Fold::duration, 0, 0, -0.0f, 0x80000000},            // -0 stays
        {Fold::duration, 0, 0, -0x1p-30f, 0x40000000},        // d + 2 rounds to 2: 2
        {Fold::duration, 0, 0, -0x1p-20f, 0x35800000},        // 2^-20
        {Fold::duration, 0, 0, 1.5f, 0x3f000000},             // 0.5
        {Fold::duration, 0, 0, 2.5f, 0x3fc00000},             // 1.5, past 2
        {Fold::duration, 0, 0, -1.5f, 0x3fc00000},            // 2 - 0.5, past -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fold " << int(c.fold) << " in " << c.in);
        float v = 0;
        switch (c.fold) {
        case Fold::mirror:
            v = gendy_mirror(c.lower, c.upper, c.in);
            break;
        case Fold::amplitude:
            v = gendy_fold_amplitude(c.in);
            EXPECT_EQ(bits_of(gendy_fold_amplitude_flat(c.in)), c.out_bits) << "without branches";
            break;
        case Fold::duration:
            v = gendy_fold_duration(c.in);
            EXPECT_EQ(bits_of(gendy_fold_duration_flat(c.in)), c.out_bits) << "without branches";
            break;
        }
        EXPECT_EQ(bits_of(v), c.out_bits) << v << " expected " << from_bits(c.out_bits);
    }
    EXPECT_TRUE(std::isnan(gendy_mirror(-1, 1, std::nanf(""))));
    EXPECT_TRUE(std::isnan(gendy_fold_amplitude_flat(std::nanf(""))));
    EXPECT_TRUE(std::isnan(gendy_fold_duration_flat(std::nanf(""))));
}

TEST(GendyFolds, FixedFoldsAgreeWithMirrorOverTheReachableSums) {
    // The oscillator's amplitude sums lie in [-2, 2], its duration sums in
    // [-1, 2]; the fixed folds match the general one there (to rounding),
    // except for a duration of exactly 2.
    for (int i = 0; i <= 4000; ++i) {
        const float a = -2.0f + float(i) * 0.001f;
        EXPECT_NEAR(gendy_fold_amplitude(a), gendy_mirror(-1, 1, a), 1e-6) << a;
        const float fa = gendy_fold_amplitude(a);
        EXPECT_TRUE(fa >= -1.0f && fa <= 1.0f) << a;
    }
    for (int i = 0; i < 3000; ++i) {
        const float d = -1.0f + float(i) * 0.001f;
        EXPECT_NEAR(gendy_fold_duration(d), gendy_mirror(0, 1, d), 1e-6) << d;
        const float fd = gendy_fold_duration(d);
        EXPECT_TRUE(fd >= 0.0f && fd <= 1.0f) << d;
    }
    EXPECT_EQ(gendy_fold_duration(2.0f), 2.0f);
    EXPECT_EQ(gendy_mirror(0, 1, 2.0f), 0.0f);
}

} // namespace

namespace {

TEST(GendyOutput, NonFiniteSamplesAreWrittenAsZero) {
    const float finite[] = {0.0f, -0.0f, 1.0f, -0.75f, 0x1p-149f, 3.40282347e38f, -3.40282347e38f};
    for (float v : finite)
        EXPECT_EQ(bits_of(gendy_finite_or_zero(v)), bits_of(v)) << v;
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {inf, -inf, std::nanf(""), -std::nanf("")})
        EXPECT_EQ(bits_of(gendy_finite_or_zero(v)), 0u) << v;
}

} // namespace

namespace {

// The block helpers against the per-sample loop they stand for: sample by
// sample, the phase is checked for a breakpoint (1 or more; never at the
// block's first sample, which comes after any breakpoint), the sample taken
// from the line, and the step added.
struct Walked {
    int32_t samples;              // before the next breakpoint, at most a block
    double next;                  // the phase of the sample after them
    std::vector<uint32_t> values; // the samples' bit patterns
};

Walked walk_per_sample(double phase, float step, float start, float end) {
    Walked w{0, phase, {}};
    for (int32_t i = 0; i < gendy_block_lanes; ++i) {
        if (i > 0 && phase >= 1.0) break;
        const float v = float((1.0 - phase) * double(start) + double(end) * phase);
        w.values.push_back(bits_of(std::isfinite(v) ? v : 0.0f));
        ++w.samples;
        phase += double(step);
    }
    w.next = phase;
    return w;
}

TEST(GendyBlock, PhasesAndSamplesMatchTheLoopPerSample) {
    const float inf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    struct Case {
        double phase;
        float step;
    };
    const Case cases[] = {
        {0.0, 0.125f},          // breakpoints on lane 8: past the block
        {0.0, 0.15f},           // the default range
        {0.3, 0.17f},           //
        {0.999, 0.0009f},       // a step that makes the sum round
        {0.0, 1.0f},            // every sample a breakpoint
        {2.5, 1.36f},           // beyond the segment's end, still growing
        {0.0, 0.0f},            // no breakpoint ever
        {0.7, -0.2f},           // going back
        {0.0, 3e38f},           // huge: beyond the float range after a few lanes
        {0.5, inf},             // infinite
        {dinf, 0.1f},           //
        {std::nan(""), 0.1f},   // a NaN phase never breaks
        {1.0, 0.1f},            // 1 at the first sample: not a breakpoint here
        {0.9999999999, 1e-12f}, // many samples just below 1
    };
    const float lines[][2] = {{0.0f, 0.0f}, {-0.75f, 0.5f}, {1.0f, -1.0f}, {3e38f, -3e38f}};
    for (const auto& c : cases) {
        for (const auto& line : lines) {
            SCOPED_TRACE(testing::Message() << "phase " << c.phase << " step " << c.step << " line "
                                            << line[0] << " " << line[1]);
            const Walked want = walk_per_sample(c.phase, c.step, line[0], line[1]);
            gendy_block b;
            const int32_t k = gendy_block_phases(b, c.phase, c.step);
            ASSERT_EQ(k, want.samples);
            EXPECT_EQ(std::bit_cast<uint64_t>(b.p[k]), std::bit_cast<uint64_t>(want.next));
            float lanes[gendy_block_lanes], scalar[gendy_block_lanes];
            double wide[gendy_block_lanes];
            gendy_block_samples(b, line[0], line[1], lanes);
            gendy_block_samples(b, line[0], line[1], wide);
            gendy_block_samples_scalar(b, line[0], line[1], scalar);
            for (int32_t l = 0; l < gendy_block_lanes; ++l) {
                EXPECT_EQ(bits_of(lanes[l]), bits_of(scalar[l])) << l;
                EXPECT_EQ(bits_of(float(wide[l])), bits_of(scalar[l])) << l;
                EXPECT_EQ(double(float(wide[l])), wide[l]) << l;
                if (l < k) {
                    EXPECT_EQ(bits_of(lanes[l]), want.values[size_t(l)]) << l;
                }
            }
        }
    }
}

} // namespace
