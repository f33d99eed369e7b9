// Combined Tausworthe generator (taus88), its seeding hash, the float
// conversions that build IEEE bit patterns directly, the recurrence of the
// per-library instance seed stream (the stream itself is in
// instance_seed.h) and pending seed requests. Header-only: every plug-in
// compiles its own copy.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

struct rng_state {
    uint32_t s1; // component 1, kept >= 2
    uint32_t s2; // component 2, kept >= 8
    uint32_t s3; // component 3, kept >= 16
};

// Integer mixing hash; a bijection on 32-bit values.
constexpr uint32_t seed_hash(uint32_t h) {
    h += ~(h << 15);
    h ^= h >> 10;
    h += h << 3;
    h ^= h >> 6;
    h += ~(h << 11);
    h ^= h >> 16;
    return h;
}

constexpr void rng_init(rng_state& r, uint32_t seed) {
    const uint32_t h = seed_hash(seed);
    r.s1 = h ^ 0x4A1FCF79u;
    if (r.s1 < 2) r.s1 = 0x4A1FCF79u;
    r.s2 = h ^ 0xB86271CCu;
    if (r.s2 < 8) r.s2 = 0xB86271CCu;
    r.s3 = h ^ 0x6C986D11u;
    if (r.s3 < 16) r.s3 = 0x6C986D11u;
}

// The three registers of taus88 each step as
//   z <- ((z & mask) << s) ^ (((z << q) ^ z) >> shift),
// with these constants. The scalar step below and the vector bodies of the
// block draw (rng_block.h) all take them from here.
struct rng_register_step {
    uint32_t mask;
    int s, q, shift;
};
inline constexpr rng_register_step rng_registers[3] = {
    {0xFFFFFFFEu, 12, 13, 19}, // s1
    {0xFFFFFFF8u, 4, 2, 25},   // s2
    {0xFFFFFFF0u, 17, 3, 11},  // s3
};

// One step of register c (0, 1, 2 for s1, s2, s3) on its own.
template <int c> constexpr uint32_t rng_step_register(uint32_t z) {
    constexpr rng_register_step k = rng_registers[c];
    return ((z & k.mask) << k.s) ^ (((z << k.q) ^ z) >> k.shift);
}

// One taus88 step on three registers held wherever the caller likes
// (perform loops keep them in locals).
constexpr uint32_t rng_step(uint32_t& s1, uint32_t& s2, uint32_t& s3) {
    s1 = rng_step_register<0>(s1);
    s2 = rng_step_register<1>(s2);
    s3 = rng_step_register<2>(s3);
    return s1 ^ s2 ^ s3;
}

constexpr uint32_t rng_next(rng_state& r) {
    return rng_step(r.s1, r.s2, r.s3);
}

// Conversions of one raw output. Each subtraction is exact in single precision.
constexpr float rng_unit_of(uint32_t out) {
    return std::bit_cast<float>((out >> 9) | 0x3F800000u) - 1.0f;
}
constexpr float rng_bipolar_of(uint32_t out) {
    return std::bit_cast<float>((out >> 9) | 0x40000000u) - 3.0f;
}
constexpr float rng_sign_of(uint32_t out) {
    return std::bit_cast<float>((out & 0xBF800000u) | 0x3F800000u);
}

constexpr float rng_unit(rng_state& r) {
    return rng_unit_of(rng_next(r));
}
constexpr float rng_bipolar(rng_state& r) {
    return rng_bipolar_of(rng_next(r));
}
constexpr float rng_sign(rng_state& r) {
    return rng_sign_of(rng_next(r));
}

// Linear congruential seed stream; one value per instance created.
constexpr uint32_t instance_seed_start = 22222u;
constexpr uint32_t instance_seed_advance(uint32_t seed) {
    return seed * 196314165u + 907633515u;
}

// A `seed` message waiting for the next vector: one 64-bit field of the
// instance, bit 32 set while the seed in the low word is pending. The message
// thread writes it whole; the perform routine takes it whole.
constexpr uint64_t rng_seed_request(uint32_t seed) {
    return (uint64_t(1) << 32) | seed;
}
inline void rng_post_seed(uint64_t& pending, uint32_t seed) {
    std::atomic_ref<uint64_t>(pending).store(rng_seed_request(seed), std::memory_order_release);
}
// True while a seed is waiting; the perform routine's cheap look before it
// takes one.
inline bool rng_seed_waiting(uint64_t& pending) {
    return std::atomic_ref<uint64_t>(pending).load(std::memory_order_relaxed) != 0;
}
// Restarts the generator with a pending seed, if there is one; true if it did.
inline bool rng_take_seed(uint64_t& pending, rng_state& rng) {
    if (!rng_seed_waiting(pending)) return false;
    const uint64_t v = std::atomic_ref<uint64_t>(pending).exchange(0, std::memory_order_acquire);
    if (v == 0) return false;
    rng_init(rng, uint32_t(v));
    return true;
}
