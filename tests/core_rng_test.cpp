// The generator, its seeding hash, the conversions and the seed stream.
#include "core/rng/instance_seed.h"
#include "core/rng/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The spec'd alternative form of the step, which must agree on every state.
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

} // namespace
