// Brown, pink and gray noise: first samples of a fresh library, the per-draw
// arithmetic, state invariants and the spectral slopes.
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"
#include "draw_bodies.h"
#include "fixture.h"
#include "host/host.h"
#include "noise/colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

using Colours = vxtest::HostTest;
using vxtest::render;

// The first instance after a load gets seed 0xEEF79411, also when an
// allocation failed before it (a failed one uses no seed); the creation
// arguments are not read.
TEST_F(Colours, FirstSamplesAfterLoad) {
    const struct {
        const char* cls;
        std::vector<double> first;
    } cases[] = {
        {"vx.brownnoise~", {0.833369255065918, 0.8061416149139404, 0.6974949240684509}},
        {"vx.pinknoise~", {0.3055434226989746, 0.29633641242980957, 0.40512824058532715}},
        {"vx.graynoise~",
         {1.1920928955078125e-07, 3.933906555175781e-06, 3.935769200325012e-06,
          0.003910185769200325}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        ASSERT_TRUE(host.reload_class(c.cls));
        host.fail_next_alloc();
        EXPECT_FALSE(host.create(c.cls));
        auto box = host.create(std::string(c.cls) + " 3 foo 2.5");
        ASSERT_TRUE(box);
        box->dsp();
        const auto out = render(*box, c.first.size());
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(out[i], float(c.first[i])) << i;
    }
}

// The walk starts from the first bipolar draw of the seed, 0.7340817451477051
// (vx.whitenoise~'s first sample), and each sample adds a step of one eighth
// of the next bipolar draw: the first output adds 0.7943000793457031 / 8.
TEST_F(Colours, BrownStartsFromOneBipolarDraw) {
    host.set_vector_size(1);
    auto box = first_instance("vx.brownnoise~");
    box->dsp();
    box->perform();
    EXPECT_EQ(box->output()[0], 0.7340817451477051f + 0.7943000793457031f * 0.125f);
}

// Pink noise worked out draw by draw from the generator: sixteen rows of
// draws >> 13 at creation, then per sample a draw a whose trailing zeros
// (modulo 16, none counted as 0) pick the row that takes a >> 13, and a white
// term b >> 13; the sample is the float of bits 0x40000000 | (row sum +
// white) minus 3.
struct PinkReference {
    rng_state rng;
    uint32_t rows[16];
    explicit PinkReference(uint32_t seed) {
        rng_init(rng, seed);
        for (uint32_t& row : rows)
            row = rng_next(rng) >> 13;
    }
    uint32_t total() const {
        uint32_t sum = 0;
        for (uint32_t row : rows)
            sum += row;
        return sum;
    }
    float next() {
        const uint32_t a = rng_next(rng);
        const uint32_t white = rng_next(rng) >> 13;
        int row = 0;
        while (row < 32 && !(a & (1u << row)))
            ++row;
        rows[row == 32 ? 0 : row % 16] = a >> 13;
        return std::bit_cast<float>(0x40000000u | (total() + white)) - 3.0f;
    }
};

// The rows at creation: the first four by hand (0xDDF66488 >> 13 and so on),
// and the first sample shows their sum.
TEST_F(Colours, PinkRowsAtCreation) {
    PinkReference ref(0xEEF79411u);
    EXPECT_EQ(ref.rows[0], 454579u);
    EXPECT_EQ(ref.rows[1], 470365u);
    EXPECT_EQ(ref.rows[2], 205043u);
    EXPECT_EQ(ref.rows[3], 34295u);
    EXPECT_EQ(ref.total(), 5217502u);
    host.set_vector_size(1);
    auto box = first_instance("vx.pinknoise~");
    box->dsp();
    box->perform();
    EXPECT_EQ(box->output()[0], ref.next());
}

// Over a long render the output is the draw-by-draw sum, so the running
// total the loop keeps stays the sum of the rows; and it stays within
// [-1, 1.25).
TEST_F(Colours, PinkRowTotalIsSumOfRows) {
    auto box = first_instance("vx.pinknoise~");
    box->dsp();
    PinkReference ref(0xEEF79411u);
    for (int v = 0; v < 2000; ++v) {
        box->perform();
        for (int i = 0; i < box->vector_size(); ++i) {
            ASSERT_EQ(box->output()[i], ref.next()) << "vector " << v << " sample " << i;
            ASSERT_GE(box->output()[i], -1.0f);
            ASSERT_LT(box->output()[i], 1.25f);
        }
    }
}

// The object draws a chunk ahead of its samples; a seed drops what it holds.
// On every body, at vector sizes that leave draws held and across a smaller
// vector that takes only part of them, a seed restarts the samples where a
// fresh generator of that seed begins (the rows carry on).
TEST_F(Colours, PinkSeedDropsTheDrawsHeld) {
    std::vector<const char*> paths{"scalar"};
    if (rng_path_available(rng_path_sse2)) paths.push_back("sse2");
    if (rng_path_available(rng_path_avx2)) paths.push_back("avx2");
    // At vector 3 without the shorter vector, the seed comes while samples
    // of the last draw are still to come.
    for (const char* path : paths)
        for (const auto& [first, shorter] :
             {std::pair{64, true}, {512, true}, {3, true}, {3, false}}) {
            SCOPED_TRACE(std::string(path) + ", vector " + std::to_string(first) +
                         (shorter ? ", then 20" : ""));
            setenv("VX_RNG_PATH", path, 1);
            host.set_vector_size(first);
            auto box = first_instance("vx.pinknoise~");
            unsetenv("VX_RNG_PATH");
            PinkReference ref(0xEEF79411u);
            const auto check = [&](int vectors, const char* when) {
                for (int v = 0; v < vectors; ++v) {
                    box->perform();
                    for (int i = 0; i < box->vector_size(); ++i)
                        ASSERT_EQ(box->output()[i], ref.next())
                            << when << ", vector " << v << ", sample " << i;
                }
            };
            box->dsp();
            check(3, "before");
            if (shorter) {
                host.set_vector_size(20); // takes part of what the last vector drew ahead
                box->dsp();
                check(1, "shorter");
            }
            std::string error;
            ASSERT_TRUE(box->send_message("seed", {vxhost::Atom::of_long(77)}, 0, &error)) << error;
            rng_init(ref.rng, 77u);
            host.set_vector_size(first);
            box->dsp();
            check(3, "after");
        }
}

TEST(PinkArithmetic, RowOfDraw) {
    const struct {
        uint32_t a;
        int row;
    } cases[] = {{0u, 0},           {0x80000000u, 15}, {0x00010000u, 0}, {0x00020000u, 1},
                 {0x00008000u, 15}, {1u, 0},           {0xFFFFFFFEu, 1}, {0x00000C00u, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(pink_row_of(c.a), c.row) << std::hex << c.a;
}

TEST(PinkArithmetic, SampleOfSum) {
    const struct {
        uint32_t sum;
        float sample;
    } cases[] = {
        {0u, -1.0f},
        {1u << 22, 0.0f},
        {1u << 23, 1.0f},
        {(1u << 23) - 1, 1.0f - 0x1p-22f},
        {8912879u, 0x1.3fff78p+0f}, // the largest sum: 0x4087FFEF is 4 + 524271 * 2^-21
    };
    for (const auto& c : cases)
        EXPECT_EQ(pink_sample_of(pink_bias + c.sum), c.sample) << c.sum;
}

TEST(BrownArithmetic, StepBounds) {
    EXPECT_EQ(brown_step_of(0xFFFFFFFFu), 0.125f - 0x1p-25f);
    EXPECT_EQ(brown_step_of(0u), -0.125f);
    EXPECT_EQ(brown_step_of(0x80000000u), 0.0f);
}

// The block draw finished with brown_step_bits stores, on every body, the
// steps of the single draws (worked out here from the draw by its bits),
// across the group sizes.

TEST(ColourDraws, FinishedOnEveryBody) {
    const struct {
        const char* colour;
        std::vector<std::pair<const char*, draw_fn>> bodies;
        uint32_t (*expected)(uint32_t);
    } colours[] = {
        {"brown", finished_bodies<brown_step_bits>(),
         [](uint32_t w) {
             // 0.25 + (w >> 9) * 2^-25, less 0.375
             return std::bit_cast<uint32_t>(float(double(w >> 9) * 0x1p-25 - 0.125));
         }},
    };
    for (const auto& c : colours) {
        for (const auto& [name, draw] : c.bodies) {
            for (int32_t n : {1, 15, 16, 33, 100, 256, 300, 512}) {
                rng_state ref;
                rng_init(ref, 4242u + uint32_t(n));
                uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3;
                std::vector<uint32_t> out(static_cast<size_t>(n));
                draw(s1, s2, s3, out.data(), n);
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(out[size_t(i)], c.expected(rng_next(ref)))
                        << c.colour << ", " << name << ", n = " << n << ", i = " << i;
            }
        }
    }
}

TEST(BrownArithmetic, Reflection) {
    const struct {
        float level, step, expected;
    } cases[] = {
        // 0.95f + 0.1f rounds to 0x1.0cccccp+0, reflected exactly.
        {0.95f, 0.1f, 0x1.e66668p-1f},
        {-0.95f, -0.1f, -0x1.e66668p-1f},
        // 1.0625 - 2^-25 rounds to 1.0625 (ulp 2^-23), reflected to 0.9375.
        {0.9375f, 0.125f - 0x1p-25f, 0.9375f},
        {-0.9375f, -0.125f, -0.9375f},
        // The bounds stay put, also when reached by rounding: 1 - 2^-25 is a
        // tie between 1 - 2^-24 and 1, and goes to the even 1.
        {0.875f, 0.125f, 1.0f},
        {-0.875f, -0.125f, -1.0f},
        {1.0f - 0x1p-24f, 0x1p-25f, 1.0f},
        {1.0f, 0.0f, 1.0f},
        {0.5f, -0.125f, 0.375f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brown_walk(c.level, c.step), c.expected) << c.level << " + " << c.step;
}

// Over a long render the walk never leaves [-1, 1] and never moves by more
// than one step.
TEST_F(Colours, BrownStaysInRange) {
    auto box = first_instance("vx.brownnoise~");
    box->dsp();
    const auto out = render(*box, 200000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_LE(std::fabs(out[i]), 1.0f) << i;
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), 0.125f) << i;
    // Draw by draw: from the first bipolar draw, each sample adds an eighth of
    // the next one and is reflected at the bounds; the next vector goes on
    // from the last sample.
    rng_state rng;
    rng_init(rng, 0xEEF79411u);
    float level = rng_bipolar(rng);
    const auto step = [&] {
        level += rng_bipolar(rng) * 0.125f;
        if (level > 1.0f) level = 2.0f - level;
        if (level < -1.0f) level = -2.0f - level;
        return level;
    };
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], step()) << i;
    box->perform();
    EXPECT_EQ(box->output()[0], step());
}

// The word starts at 0 and the seed's first draws flip bits 8, 13, 2 and 23;
// the words stay below 2^24, so the samples are exactly word * 2^-31.
TEST_F(Colours, GrayFlipsListedBits) {
    host.set_vector_size(1);
    auto box = first_instance("vx.graynoise~");
    box->dsp();
    uint32_t expected = 0;
    for (int bit : {8, 13, 2, 23}) {
        box->perform();
        expected ^= 1u << bit;
        EXPECT_EQ(box->output()[0], float(double(expected) * 0x1p-31)) << "bit " << bit;
    }
}

TEST(GrayArithmetic, SampleOfBits) {
    const struct {
        uint32_t bits;
        float sample;
    } cases[] = {
        {0x80000000u, -1.0f},
        {0x7FFFFFFFu, 1.0f},
        {0x7FFFFFC0u, 1.0f},            // a tie, rounded to even (upwards)
        {0x7FFFFF40u, 1.0f - 0x1p-23f}, // a tie, rounded to even (downwards)
        {0x7FFFFFBFu, 1.0f - 0x1p-24f},
        {0xFFFFFFFFu, -0x1p-31f},
        {0x00000001u, 0x1p-31f},
        {0u, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gray_sample_of(c.bits), c.sample) << std::hex << c.bits;
}

TEST(GrayArithmetic, Flip) {
    const struct {
        uint32_t bits, out, expected;
    } cases[] = {
        {0u, 31u, 0x80000000u}, // the sign bit
        {0u, 0xFFFFFFE0u, 1u},  // only the low five bits choose
        {0x80000000u, 0x3Fu, 0u},
        {0x12345678u, 0u, 0x12345679u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gray_flip(c.bits, c.out), c.expected);
        EXPECT_EQ(gray_flip(gray_flip(c.bits, c.out), c.out), c.bits); // chosen twice: back
    }
}

// The block draw scanned with gray_scan stores, on every body, the samples
// of the running word as each draw flips the bit its low five bits choose
// (every bit position comes up), at counts below, across and beyond each
// group size and from a word with bits set; the word ends as the last draw
// leaves it. Through rng_draw_scan_samples, doubles over more than one stack
// block are the same samples.
TEST(GrayArithmetic, ScanOnEveryBody) {
    const auto bodies = scan_bodies<gray_scan>();
    const auto sample = [](uint32_t bits) { return float(double(int32_t(bits)) / 2147483648.0); };
    const uint32_t start = 0xA5A5F00Fu;
    for (const auto& [name, scan] : bodies) {
        for (int32_t n : {0,  1,   15,  16,  17,  31,  32,  33,  63,  64,
                          65, 100, 127, 128, 129, 255, 256, 257, 300, 512}) {
            rng_state ref;
            rng_init(ref, 4242u + uint32_t(n));
            uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3, bits = start;
            std::vector<uint32_t> out(static_cast<size_t>(n));
            scan(s1, s2, s3, bits, out.data(), n);
            uint32_t expected = start;
            for (int32_t i = 0; i < n; ++i) {
                expected ^= 1u << (rng_next(ref) % 32u);
                ASSERT_EQ(std::bit_cast<float>(out[size_t(i)]), sample(expected))
                    << name << ", n = " << n << ", i = " << i;
            }
            EXPECT_EQ(bits, expected) << name << ", n = " << n;
        }
    }
    rng_state ref;
    rng_init(ref, 99u);
    uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3, bits = start;
    std::vector<double> doubles(600);
    rng_draw_scan_samples<gray_scan>(s1, s2, s3, bits, doubles.data(), 600);
    uint32_t expected = start;
    for (size_t i = 0; i < doubles.size(); ++i) {
        expected ^= 1u << (rng_next(ref) % 32u);
        ASSERT_EQ(doubles[i], double(sample(expected))) << "i = " << i;
    }
    EXPECT_EQ(bits, expected);
    EXPECT_EQ(s1, ref.s1);
}

// The samples of a chunk of row totals, four at a time where they can be, are
// those made one by one, each with the white term of the second word of its
// pair, in both sample widths.
TEST(PinkArithmetic, SamplesOfAChunk) {
    std::vector<uint32_t> sums, draws;
    for (uint32_t k = 0; k < 40; ++k) {
        sums.push_back(pink_bias + (k * 0x9E3779B9u) % (1u << 23));
        draws.push_back(k * 0x85EBCA6Bu);                        // the row's word: not read here
        draws.push_back(k == 3 ? 0xFFFFFFFFu : k * 0xC2B2AE35u); // the white term's word
    }
    for (int32_t n = 0; n <= 40; ++n) {
        std::vector<float> floats(size_t(n) + 1, 7.0f);
        std::vector<double> doubles(size_t(n) + 1, 7.0);
        pink_samples_of(sums.data(), draws.data(), floats.data(), n);
        pink_samples_of(sums.data(), draws.data(), doubles.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            // (sum + white) * 2^-21 from the float 2, less 3: exact in double.
            const uint32_t sum = sums[size_t(i)] - pink_bias + (draws[2 * size_t(i) + 1] >> 13);
            const double sample = sum < (1u << 23) ? 2.0 + sum * 0x1p-22 - 3.0
                                                   : 4.0 + (sum - (1u << 23)) * 0x1p-21 - 3.0;
            ASSERT_EQ(floats[size_t(i)], float(sample)) << "n = " << n << ", i = " << i;
            ASSERT_EQ(doubles[size_t(i)], sample) << "n = " << n << ", i = " << i;
        }
        EXPECT_EQ(floats[size_t(n)], 7.0f) << "n = " << n;
        EXPECT_EQ(doubles[size_t(n)], 7.0) << "n = " << n;
    }
}

// Rows as a new instance draws them, into the walk's state and into a plain
// copy for the plain algorithm.
void draw_rows(rng_state& rng, pink_state& state, uint32_t (&rows)[pink_rows]) {
    state.total = pink_bias;
    for (int k = 0; k < pink_rows; ++k) {
        rows[k] = state.rows[k] = rng_next(rng) >> 13;
        state.total += rows[k];
    }
}

// The walk beside the block draw, as the object runs it (step() from the
// draw of the next chunk, then finish()), from the same draws as the plain
// algorithm, with rows that carry on from walk to walk.
template <class Sample> void check_pink_walk_is_the_plain_algorithm() {
    rng_state rng;
    rng_init(rng, 0x2545F491u);
    pink_state state{};
    uint32_t rows[pink_rows];
    draw_rows(rng, state, rows);
    std::vector<uint32_t> words(2 * 128), next(rng_block_max);
    std::vector<Sample> fast(129), plain(129);
    for (int32_t n = 1; n <= 128; ++n)
        for (int32_t ahead : {0, 2 * n, int32_t(rng_block_max)}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", next draw " + std::to_string(ahead));
            for (int32_t i = 0; i < 2 * n; ++i)
                words[size_t(i)] = rng_next(rng);
            fast[size_t(n)] = Sample(7);
            pink_walk<Sample> walk{&state, words.data(), fast.data(), n, 0};
            rng_draw_with<rng_raw_words, true>(rng.s1, rng.s2, rng.s3, next.data(), ahead, walk);
            walk.finish();
            pink_reference(rows, words.data(), plain.data(), n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(fast[size_t(i)], plain[size_t(i)]) << "sample " << i;
            ASSERT_EQ(fast[size_t(n)], Sample(7));
            ASSERT_TRUE(std::equal(std::begin(rows), std::end(rows), std::begin(state.rows)));
            ASSERT_EQ(state.total, std::accumulate(std::begin(rows), std::end(rows), pink_bias));
        }
}

// On every body and in both sample widths, for walks of 1 to 128 samples and
// next draws of none, as many words as the walk's, and a whole block.
TEST(PinkArithmetic, WalkBesideTheDrawIsThePlainAlgorithm) {
    on_every_body([] {
        check_pink_walk_is_the_plain_algorithm<float>();
        check_pink_walk_is_the_plain_algorithm<double>();
    });
}

// The walk ahead of short vectors: its samples made are the plain
// algorithm's, it leaves the rows the plain algorithm leaves, and the rows
// walked again over the same first draws (as a seed does) are the same.
TEST(PinkArithmetic, WalkAheadIsThePlainAlgorithm) {
    rng_state rng;
    rng_init(rng, 0x51DB67C7u);
    for (int32_t m : {1, 5, 16}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        pink_state state{};
        uint32_t rows[pink_rows];
        draw_rows(rng, state, rows);
        pink_state again = state;
        std::vector<uint32_t> words(static_cast<size_t>(2 * m)), draws;
        for (uint32_t& w : words)
            w = rng_next(rng);
        draws = words;
        std::vector<float> made(static_cast<size_t>(m)), plain(static_cast<size_t>(m));
        std::vector<double> made64(static_cast<size_t>(m));
        pink_walk_ahead(state, words.data(), m);
        pink_samples_made(words.data(), made.data(), m);
        pink_samples_made(words.data(), made64.data(), m);
        pink_reference(rows, draws.data(), plain.data(), m);
        for (int32_t i = 0; i < m; ++i) {
            ASSERT_EQ(made[size_t(i)], plain[size_t(i)]) << "sample " << i;
            ASSERT_EQ(made64[size_t(i)], double(plain[size_t(i)])) << "sample " << i;
        }
        ASSERT_TRUE(std::equal(std::begin(rows), std::end(rows), std::begin(state.rows)));
        ASSERT_EQ(state.total, std::accumulate(std::begin(rows), std::end(rows), pink_bias));
        pink_walk_rows(again, words.data(), m);
        ASSERT_TRUE(std::equal(std::begin(rows), std::end(rows), std::begin(again.rows)));
        ASSERT_EQ(again.total, state.total);
    }
}

// Mean power spectral density in octave bands, by averaged Hann-windowed
// periodograms. Returns the PSD in dB of bands [b, 2b) for b = first_bin,
// 2 first_bin, ... up to the segment's Nyquist bin.
std::vector<double> octave_band_db(const std::vector<float>& x, int segment, int first_bin) {
    const double pi = std::acos(-1.0);
    std::vector<double> psd(segment / 2, 0.0);
    std::vector<std::complex<double>> buf(segment);
    for (size_t start = 0; start + segment <= x.size(); start += segment) {
        for (int i = 0; i < segment; ++i)
            buf[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * pi * i / segment));
        // Iterative radix-2 FFT.
        for (int i = 1, j = 0; i < segment; ++i) {
            int bit = segment >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j) std::swap(buf[i], buf[j]);
        }
        for (int len = 2; len <= segment; len <<= 1) {
            const std::complex<double> wl = std::polar(1.0, -2 * pi / len);
            for (int i = 0; i < segment; i += len) {
                std::complex<double> w = 1;
                for (int k = 0; k < len / 2; ++k, w *= wl) {
                    const auto u = buf[i + k], v = buf[i + k + len / 2] * w;
                    buf[i + k] = u + v;
                    buf[i + k + len / 2] = u - v;
                }
            }
        }
        for (int k = 0; k < segment / 2; ++k)
            psd[k] += std::norm(buf[k]);
    }
    std::vector<double> bands;
    for (int b = first_bin; 2 * b <= segment / 2; b *= 2)
        bands.push_back(10 *
                        std::log10(std::accumulate(psd.begin() + b, psd.begin() + 2 * b, 0.0) / b));
    return bands;
}

// Pink noise loses about 3 dB per octave and brown noise about 6 over the
// middle of the band (a fixed-seed render, so the figures never change).
TEST_F(Colours, SpectralSlopePerOctave) {
    const struct {
        const char* cls;
        double slope_db;
    } cases[] = {{"vx.pinknoise~", -3.0}, {"vx.brownnoise~", -6.0}};
    host.set_vector_size(4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        auto box = first_instance(c.cls);
        box->dsp();
        // Octave bands from 172 Hz to 11 kHz at 44.1 kHz; the top octave,
        // where the sampled spectra bend away, is left out.
        const auto db = octave_band_db(render(*box, 1 << 19), 4096, 16);
        for (size_t k = 1; k + 1 < db.size(); ++k)
            EXPECT_NEAR(db[k] - db[k - 1], c.slope_db, 1.0) << "band " << k;
    }
}

} // namespace
