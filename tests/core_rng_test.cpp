// The generator, its seeding hash, the conversions and the seed stream.
#include "core/rng/instance_seed.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"
#include "draw_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <cstdint>
#include <vector>

namespace {

TEST(SeedStream, FirstValuesFromTheInitialSeed) {
    EXPECT_EQ(instance_seed, 22222u);
    EXPECT_EQ(instance_seed_next(), 4009202705u);
    EXPECT_EQ(instance_seed_next(), 2593574640u);
    EXPECT_EQ(instance_seed_next(), 4225104667u);
}

TEST(SeedHash, KnownValues) {
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0u, 0x4636B9C9u},          {0xAD576F6Bu, 0x4A1FCF79u}, {0xE2A52F73u, 0x4A1FCF78u},
        {0x2361566Eu, 0xB86271CBu}, {0x51DB67C7u, 0x6C986D1Eu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(seed_hash(c.in), c.out) << std::hex << c.in;
}

TEST(SeedHash, IsABijectionOnASample) {
    // Distinct inputs over a contiguous range give distinct outputs.
    std::vector<uint32_t> outs;
    for (uint32_t i = 0; i < 1u << 16; ++i)
        outs.push_back(seed_hash(i * 65537u));
    std::sort(outs.begin(), outs.end());
    EXPECT_EQ(std::adjacent_find(outs.begin(), outs.end()), outs.end());
}

TEST(RngInit, RegistersAndFallbacks) {
    struct Case {
        uint32_t seed, s1, s2, s3;
    } cases[] = {
        // Ordinary seed: no fallback.
        {0xEEF79411u, 0x47BE121Bu, 0xB5C3ACAEu, 0x6139B073u},
    };
    for (const Case& c : cases) {
        rng_state r;
        rng_init(r, c.seed);
        EXPECT_EQ(r.s1, c.s1);
        EXPECT_EQ(r.s2, c.s2);
        EXPECT_EQ(r.s3, c.s3);
    }
    // Each register below its minimum takes its constant; 16 itself stays.
    struct Fallback {
        uint32_t seed;
        int reg;
        uint32_t value;
    } fallbacks[] = {
        {0xAD576F6Bu, 1, 0x4A1FCF79u}, // h ^ c1 == 0
        {0xE2A52F73u, 1, 0x4A1FCF79u}, // h ^ c1 == 1
        {0x2361566Eu, 2, 0xB86271CCu}, // h ^ c2 == 7
        {0x51DB67C7u, 3, 0x6C986D11u}, // h ^ c3 == 15
        {0x5873AD4Bu, 3, 16u},         // h ^ c3 == 16: no fallback
    };
    for (const Fallback& f : fallbacks) {
        rng_state r;
        rng_init(r, f.seed);
        const uint32_t got = f.reg == 1 ? r.s1 : f.reg == 2 ? r.s2 : r.s3;
        EXPECT_EQ(got, f.value) << std::hex << f.seed;
        EXPECT_GE(r.s1, 2u);
        EXPECT_GE(r.s2, 8u);
        EXPECT_GE(r.s3, 16u);
    }
}

TEST(RngNext, FirstOutputsAndBipolarValues) {
    rng_state r;
    rng_init(r, 0xEEF79411u);
    const uint32_t outs[] = {0xDDF66488u, 0xE5ABA14Du, 0x641E7082u};
    const float bipolar[] = {0.7340817451477051f, 0.7943000793457031f, -0.2178211212158203f};
    for (int i = 0; i < 3; ++i) {
        const uint32_t out = rng_next(r);
        EXPECT_EQ(out, outs[i]);
        EXPECT_EQ(rng_bipolar_of(out), bipolar[i]);
    }
}

// The alternative form of the step without the high masks, which must agree
// on every state.
uint32_t step_alternative(uint32_t& s1, uint32_t& s2, uint32_t& s3) {
    s1 = (((s1 << 12) ^ (s1 >> 6)) & 0x1FFFu) ^ (s1 >> 19) ^ (s1 << 12);
    s2 = (((s2 << 4) ^ (s2 >> 23)) & 0x7Fu) ^ (s2 >> 25) ^ (s2 << 4);
    s3 = (((s3 << 17) ^ (s3 >> 8)) & 0x1FFFFFu) ^ (s3 >> 11) ^ (s3 << 17);
    return s1 ^ s2 ^ s3;
}

TEST(RngNext, AgreesWithTheMaskFreeForm) {
    rng_state a;
    rng_init(a, 12345u);
    rng_state b = a;
    for (int i = 0; i < 100000; ++i) {
        const uint32_t x = rng_next(a);
        const uint32_t y = step_alternative(b.s1, b.s2, b.s3);
        ASSERT_EQ(x, y) << i;
        ASSERT_EQ(a.s1, b.s1);
        ASSERT_EQ(a.s2, b.s2);
        ASSERT_EQ(a.s3, b.s3);
    }
}

TEST(Conversions, ExtremeOutputs) {
    EXPECT_EQ(rng_unit_of(0u), 0.0f);
    EXPECT_EQ(rng_bipolar_of(0u), -1.0f);
    EXPECT_EQ(rng_sign_of(0u), 1.0f);
    EXPECT_EQ(rng_unit_of(0xFFFFFFFFu), 1.0f - 0x1p-23f);
    EXPECT_EQ(rng_bipolar_of(0xFFFFFFFFu), 1.0f - 0x1p-22f);
    EXPECT_EQ(rng_sign_of(0xFFFFFFFFu), -1.0f);
    // The sign follows bit 31 alone.
    EXPECT_EQ(rng_sign_of(0x7FFFFFFFu), 1.0f);
    EXPECT_EQ(rng_sign_of(0x80000000u), -1.0f);
}

TEST(Conversions, EachTakesExactlyOneStep) {
    rng_state a, b;
    rng_init(a, 7u);
    b = a;
    rng_unit(a);
    rng_bipolar(a);
    rng_sign(a);
    for (int i = 0; i < 3; ++i)
        rng_next(b);
    EXPECT_EQ(a.s1, b.s1);
    EXPECT_EQ(a.s2, b.s2);
    EXPECT_EQ(a.s3, b.s3);
}

// Every body of the block draw this build has and this processor runs.
struct DrawPath {
    const char* name;
    rng_path path;
    void (*draw)(uint32_t&, uint32_t&, uint32_t&, uint32_t*, int32_t);
};
std::vector<DrawPath> draw_paths() {
    std::vector<DrawPath> paths{{"scalar", rng_path_scalar, rng_draw_scalar}};
#if VX_RNG_HAVE_SSE2
    paths.push_back({"sse2", rng_path_sse2, rng_draw_sse2});
#endif
#if VX_RNG_HAVE_AVX2
    if (rng_path_available(rng_path_avx2)) paths.push_back({"avx2", rng_path_avx2, rng_draw_avx2});
#endif
    return paths;
}

// Every count of words from 0 to 300 (below, across and beyond each group
// size, alone and combined), then the longer ones given.
std::vector<int32_t> counts_to_300_and(std::initializer_list<int32_t> longer) {
    std::vector<int32_t> counts;
    for (int32_t n = 0; n <= 300; ++n)
        counts.push_back(n);
    counts.insert(counts.end(), longer);
    return counts;
}

// n words of a block draw are the next n single steps, and the registers end
// where those steps end, from start states that include each fallback of
// rng_init and for every count from 0 to 300 (below, across and beyond each
// group size) and a few long ones. Nothing past out[n) is written.
TEST(BlockDraw, EqualsSingleStepsOnEveryPath) {
    std::vector<rng_state> starts;
    for (uint32_t seed : {0xEEF79411u, 0xAD576F6Bu, 0xE2A52F73u, 0x2361566Eu, 0x51DB67C7u,
                          0x5873AD4Bu, 0u, 0xFFFFFFFFu}) {
        rng_state r;
        rng_init(r, seed);
        starts.push_back(r);
    }
    const std::vector<int32_t> counts = counts_to_300_and({511, 512, 1000, 4096, 4097});
    constexpr uint32_t guard = 0x5EEDF00Du;
    for (const DrawPath& p : draw_paths()) {
        SCOPED_TRACE(p.name);
        for (const rng_state& start : starts) {
            for (int32_t n : counts) {
                rng_state ref = start;
                std::vector<uint32_t> expected(static_cast<size_t>(n));
                for (uint32_t& w : expected)
                    w = rng_next(ref);
                uint32_t s1 = start.s1, s2 = start.s2, s3 = start.s3;
                std::vector<uint32_t> out(size_t(n) + 8, guard);
                p.draw(s1, s2, s3, out.data(), n);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                    << "n = " << n << ", start " << std::hex << start.s1;
                ASSERT_TRUE(
                    std::all_of(out.begin() + n, out.end(), [](uint32_t w) { return w == guard; }))
                    << "n = " << n;
                ASSERT_EQ(s1, ref.s1) << "n = " << n;
                ASSERT_EQ(s2, ref.s2) << "n = " << n;
                ASSERT_EQ(s3, ref.s3) << "n = " << n;
            }
        }
    }
}

// A finished draw stores, on every body, the bit patterns of the conversions
// of the single steps (white noise's and clip noise's samples), at counts
// below, across and beyond each group size, and nothing past out[n).
TEST(BlockDraw, FinishedDrawsAreTheConversionsOfSingleSteps) {
    struct Finished {
        const char* name;
        rng_path path;
        draw_fn bipolar, sign;
    };
    std::vector<Finished> bodies{{"scalar", rng_path_scalar, rng_draw_scalar<rng_bipolar_bits>,
                                  rng_draw_scalar<rng_sign_bits>}};
#if VX_RNG_HAVE_SSE2
    bodies.push_back(
        {"sse2", rng_path_sse2, rng_draw_sse2<rng_bipolar_bits>, rng_draw_sse2<rng_sign_bits>});
#endif
#if VX_RNG_HAVE_AVX2
    if (rng_path_available(rng_path_avx2))
        bodies.push_back(
            {"avx2", rng_path_avx2, rng_draw_avx2<rng_bipolar_bits>, rng_draw_avx2<rng_sign_bits>});
#endif
    constexpr uint32_t guard = 0x5EEDF00Du;
    for (const Finished& b : bodies) {
        SCOPED_TRACE(b.name);
        for (int32_t n :
             {0, 1, 15, 16, 17, 31, 32, 63, 64, 100, 128, 255, 256, 257, 511, 512, 1000}) {
            rng_state start;
            rng_init(start, 777u + uint32_t(n));
            for (bool sign : {false, true}) {
                rng_state ref = start;
                uint32_t s1 = start.s1, s2 = start.s2, s3 = start.s3;
                std::vector<uint32_t> out(size_t(n) + 4, guard);
                (sign ? b.sign : b.bipolar)(s1, s2, s3, out.data(), n);
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t w = rng_next(ref);
                    const float f = sign ? rng_sign_of(w) : rng_bipolar_of(w);
                    ASSERT_EQ(out[size_t(i)], std::bit_cast<uint32_t>(f))
                        << "n = " << n << ", i = " << i << (sign ? ", sign" : ", bipolar");
                }
                ASSERT_TRUE(
                    std::all_of(out.begin() + n, out.end(), [](uint32_t w) { return w == guard; }))
                    << "n = " << n;
                ASSERT_EQ(s1, ref.s1) << "n = " << n;
                ASSERT_EQ(s3, ref.s3) << "n = " << n;
            }
        }
    }
}

// A scan for the tests: its term (a shift) and finish (an addition) are
// unlike each other and unlike XOR, so that a term or a finish applied twice
// or not at all, or a carry XOR-ed into the wrong segment, shows.
struct shifted_scan {
    static constexpr uint32_t offset = 0x9E3779B9u;
    static constexpr uint32_t term(uint32_t w) { return w >> 3; }
    static constexpr uint32_t finish(uint32_t x) { return x + offset; }
#if VX_RNG_HAVE_SSE2
    static __m128i term_sse(__m128i w) {
        return _mm_srli_epi32(w, 3);
    }
    static __m128i finish_sse(__m128i x) {
        return _mm_add_epi32(x, _mm_set1_epi32(int(offset)));
    }
#endif
#if VX_RNG_HAVE_AVX2
    VX_RNG_AVX2 static __m256i term_avx2(__m256i w) {
        return _mm256_srli_epi32(w, 3);
    }
    VX_RNG_AVX2 static __m256i finish_avx2(__m256i x) {
        return _mm256_add_epi32(x, _mm256_set1_epi32(int(offset)));
    }
#endif
};

// A scanned draw stores, on every body, the finish of the running XOR of the
// terms from the carry on, for every count from 0 to 300 and some longer
// ones (each group size alone and in every combination with the others and
// the single steps), from carries with and without bits set; the registers
// and the carry end where the single steps end, nothing past out[n) is
// written, and successive draws of odd sizes go on from one another.
TEST(BlockDraw, ScanIsTheRunningXorOfSingleSteps) {
    const auto bodies = scan_bodies<shifted_scan>();
    const std::vector<int32_t> counts = counts_to_300_and({496, 511, 512, 513, 1000});
    constexpr uint32_t guard = 0x5EEDF00Du;
    for (const auto& [name, scan] : bodies) {
        SCOPED_TRACE(name);
        for (uint32_t carry_in : {0u, 0xA5A5F00Fu}) {
            for (int32_t n : counts) {
                rng_state ref;
                rng_init(ref, 4242u + uint32_t(n));
                uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3, carry = carry_in;
                std::vector<uint32_t> out(size_t(n) + 8, guard);
                scan(s1, s2, s3, carry, out.data(), n);
                uint32_t x = carry_in;
                for (int32_t i = 0; i < n; ++i) {
                    x ^= rng_next(ref) >> 3;
                    ASSERT_EQ(out[size_t(i)], x + shifted_scan::offset)
                        << "n = " << n << ", i = " << i << ", carry " << std::hex << carry_in;
                }
                ASSERT_TRUE(
                    std::all_of(out.begin() + n, out.end(), [](uint32_t w) { return w == guard; }))
                    << "n = " << n;
                ASSERT_EQ(carry, x) << "n = " << n;
                ASSERT_EQ(s1, ref.s1) << "n = " << n;
                ASSERT_EQ(s2, ref.s2) << "n = " << n;
                ASSERT_EQ(s3, ref.s3) << "n = " << n;
            }
        }
        rng_state ref;
        rng_init(ref, 12345u);
        uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3, carry = 7u, x = 7u;
        for (int32_t n : {1, 3, 64, 100, 257, 31, 32, 0, 16, 4096, 7}) {
            std::vector<uint32_t> out(static_cast<size_t>(n) + 1);
            scan(s1, s2, s3, carry, out.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                x ^= rng_next(ref) >> 3;
                ASSERT_EQ(out[size_t(i)], x + shifted_scan::offset) << "n = " << n << ", i = " << i;
            }
        }
    }
}

// Successive draws of odd sizes continue one sequence.
TEST(BlockDraw, SuccessiveDrawsContinueTheSequence) {
    for (const DrawPath& p : draw_paths()) {
        SCOPED_TRACE(p.name);
        rng_state ref;
        rng_init(ref, 12345u);
        uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3;
        for (int32_t n : {1, 3, 64, 100, 257, 31, 32, 0, 4096, 7}) {
            std::vector<uint32_t> out(static_cast<size_t>(n) + 1);
            p.draw(s1, s2, s3, out.data(), n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(out[size_t(i)], rng_next(ref)) << "n = " << n << ", i = " << i;
        }
        EXPECT_EQ(s1, ref.s1);
        EXPECT_EQ(s2, ref.s2);
        EXPECT_EQ(s3, ref.s3);
    }
}

// A draw with room (rng_draw_with<..., true>) into a block of rng_block_max
// words: on every body in use, out[0, n) holds the next n single steps and
// the registers end where they end, for every count up to a whole block.
TEST(BlockDraw, DrawWithRoomEqualsSingleSteps) {
    on_every_body([] {
        rng_state ref;
        rng_init(ref, 0x5873AD4Bu);
        uint32_t s1 = ref.s1, s2 = ref.s2, s3 = ref.s3;
        std::vector<uint32_t> out(rng_block_max);
        for (int32_t n = 0; n <= rng_block_max; ++n) {
            rng_no_side none;
            rng_draw_with<rng_raw_words, true>(s1, s2, s3, out.data(), n, none);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(out[size_t(i)], rng_next(ref)) << "n = " << n << ", i = " << i;
            ASSERT_EQ(s1, ref.s1) << "n = " << n;
            ASSERT_EQ(s2, ref.s2) << "n = " << n;
            ASSERT_EQ(s3, ref.s3) << "n = " << n;
        }
    });
}

// VX_RNG_PATH names the body; a body the processor lacks gives way to the
// best one below it, and anything else leaves the best.
TEST(BlockDraw, PathChoice) {
    const char* old = std::getenv("VX_RNG_PATH");
    const std::string saved = old ? old : "";
    rng_path best = rng_path_scalar;
    for (const DrawPath& p : draw_paths())
        best = p.path;
    const rng_path sse2 = rng_path_available(rng_path_sse2) ? rng_path_sse2 : rng_path_scalar;
    const struct {
        const char* value;
        rng_path expected;
    } cases[] = {{nullptr, best}, {"scalar", rng_path_scalar},
                 {"sse2", sse2},  {"avx2", best},
                 {"", best},      {"AVX512", best}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("VX_RNG_PATH", c.value, 1);
        else
            unsetenv("VX_RNG_PATH");
        EXPECT_EQ(rng_choose_path(), c.expected) << (c.value ? c.value : "(unset)");
    }
    if (old)
        setenv("VX_RNG_PATH", saved.c_str(), 1);
    else
        unsetenv("VX_RNG_PATH");
}

// The body is chosen once, by rng_block_prepare (a plug-in's main), and never
// by a draw: a draw before it steps on the scalar body and chooses nothing,
// and the environment read at that choice holds however it changes later.
TEST(BlockDraw, BodyChosenByPrepareNotByADraw) {
    const char* old = std::getenv("VX_RNG_PATH");
    const std::string saved = old ? old : "";
    const int in_use = rng_path_in_use.load();
    rng_path_in_use.store(0);
    unsetenv("VX_RNG_PATH");
    uint32_t s1 = 0x12345678u, s2 = 0x9ABCDEF0u, s3 = 0x0F1E2D3Cu;
    uint32_t words[256];
    rng_draw(s1, s2, s3, words, 256);
    EXPECT_EQ(rng_path_in_use.load(), 0) << "a draw chose the body";
    EXPECT_EQ(rng_current_path(), rng_path_scalar);
    setenv("VX_RNG_PATH", "scalar", 1);
    rng_block_prepare();
    EXPECT_EQ(rng_current_path(), rng_path_scalar);
    unsetenv("VX_RNG_PATH");
    rng_block_prepare();
    rng_draw(s1, s2, s3, words, 256);
    EXPECT_EQ(rng_current_path(), rng_path_scalar) << "the choice did not hold";
    rng_path_in_use.store(in_use);
    if (old) setenv("VX_RNG_PATH", saved.c_str(), 1);
}

} // namespace
