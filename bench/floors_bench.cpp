// Floors that the objects are measured against, called the way the host calls
// a perform routine: through a pointer, once per vector.
#include "bench_util.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"
#include "noise/colours.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include <vector>

namespace {

struct floor_state {
    float value;   // constant for the store loop
    rng_state rng; // generator for the bare generator loop and the block draw
    uint32_t lcg;  // state of the congruential white noise
};

// Plain loop that stores a constant.
t_int* store_loop(t_int* w) {
    auto* s = reinterpret_cast<floor_state*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = int(w[3]);
    const float v = s->value;
    for (int i = 0; i < n; ++i)
        out[i] = v;
    return w + 4;
}

// The generator with its registers in locals, writing bipolar values.
t_int* generator_loop(t_int* w) {
    auto* s = reinterpret_cast<floor_state*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = int(w[3]);
    uint32_t s1 = s->rng.s1, s2 = s->rng.s2, s3 = s->rng.s3;
    for (int i = 0; i < n; ++i)
        out[i] = rng_bipolar_of(rng_step(s1, s2, s3));
    s->rng = {s1, s2, s3};
    return w + 4;
}

// The white noise of the common hosts: a 32-bit linear congruential step per
// sample, its low 31 bits made a signed value and scaled to [-1, 1).
t_int* lcg_loop(t_int* w) {
    auto* s = reinterpret_cast<floor_state*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = int(w[3]);
    uint32_t seed = s->lcg;
    for (int i = 0; i < n; ++i) {
        seed = seed * 435898247u + 382842987u;
        out[i] = float(int32_t(seed & 0x7fffffffu) - 0x40000000) * 0x1p-30f;
    }
    s->lcg = seed;
    return w + 4;
}

// The block draw alone: raw words into the output vector, a chunk at a time.
template <void (*draw)(uint32_t&, uint32_t&, uint32_t&, uint32_t*, int32_t)>
t_int* block_loop(t_int* w) {
    auto* s = reinterpret_cast<floor_state*>(w[1]);
    auto* out = reinterpret_cast<uint32_t*>(w[2]);
    const int32_t n = int32_t(w[3]);
    uint32_t s1 = s->rng.s1, s2 = s->rng.s2, s3 = s->rng.s3;
    for (int32_t done = 0; done < n; done += rng_block_max)
        draw(s1, s2, s3, out + done, std::min(n - done, rng_block_max));
    s->rng = {s1, s2, s3};
    return w + 4;
}

// Brown noise's chain without its branches: the block draw, the step from
// each word, and per sample one float add, one compare and one select (the
// reflection at either bound, 2 or -2 with the level's sign minus the level).
// A walk of this shape cannot go faster than its chain of dependent adds,
// compares and selects.
t_int* brown_chain_loop(t_int* w) {
    auto* s = reinterpret_cast<floor_state*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int32_t n = int32_t(w[3]);
    uint32_t s1 = s->rng.s1, s2 = s->rng.s2, s3 = s->rng.s3;
    uint32_t words[rng_block_max];
    __m128 level = _mm_set_ss(s->value);
    const __m128 one = _mm_set_ss(1.0f), two = _mm_set_ss(2.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int32_t done = 0; done < n; done += rng_block_max) {
        const int32_t k = std::min(n - done, rng_block_max);
        rng_draw(s1, s2, s3, words, k);
        for (int32_t i = 0; i < k; ++i) {
            level = _mm_add_ss(level, _mm_set_ss(brown_step_of(words[i])));
            const __m128 beyond = _mm_cmpgt_ss(_mm_and_ps(level, magnitude), one);
            const __m128 reflected =
                _mm_sub_ss(_mm_or_ps(two, _mm_andnot_ps(magnitude, level)), level);
            level = _mm_or_ps(_mm_and_ps(beyond, reflected), _mm_andnot_ps(beyond, level));
            out[done + i] = _mm_cvtss_f32(level);
        }
    }
    s->value = _mm_cvtss_f32(level);
    s->rng = {s1, s2, s3};
    return w + 4;
}

// Copies input to output.
t_int* copy_loop(t_int* w) {
    auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const int n = int(w[4]);
    for (int i = 0; i < n; ++i)
        out[i] = in[i];
    return w + 5;
}

void run_floor(benchmark::State& state, t_perfroutine routine, bool with_input) {
    const int n = int(state.range(0));
    floor_state s{0.25f, {}, 22222u};
    rng_init(s.rng, 0xEEF79411u);
    rng_block_prepare(); // the block draw's body, as a plug-in's main chooses it
    std::vector<float> in(size_t(n), 0.5f);
    std::vector<float> out(static_cast<size_t>(n));
    std::vector<t_int> words{reinterpret_cast<t_int>(routine), reinterpret_cast<t_int>(&s)};
    if (with_input) words.push_back(reinterpret_cast<t_int>(in.data()));
    words.push_back(reinterpret_cast<t_int>(out.data()));
    words.push_back(t_int(n));
    t_perfroutine volatile call = routine;
    for (auto _ : state) {
        call(words.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    vxbench::report_per_sample(state, n);
}

} // namespace

BENCHMARK_CAPTURE(run_floor, floor_store_constant, store_loop, false)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_generator, generator_loop, false)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_copy, copy_loop, true)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_brown_chain, brown_chain_loop, false)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_lcg, lcg_loop, false)->Arg(1)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_block_generator, block_loop<rng_draw>, false)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(512);
BENCHMARK_CAPTURE(run_floor, floor_block_generator_scalar, block_loop<rng_draw_scalar>, false)
    ->Arg(64)
    ->Arg(512);
#if VX_RNG_HAVE_SSE2
BENCHMARK_CAPTURE(run_floor, floor_block_generator_sse2, block_loop<rng_draw_sse2>, false)
    ->Arg(64)
    ->Arg(512);
#endif

// The block draw's bodies for short draws, one call per vector of 1 to 16
// words: where single steps and the groups of 8 and 16 cross over.
BENCHMARK_CAPTURE(run_floor, floor_short_draw, block_loop<rng_draw>, false)
    ->DenseRange(1, 16, 3)
    ->Arg(16);
#if VX_RNG_HAVE_SSE2
BENCHMARK_CAPTURE(run_floor, floor_short_draw_scalar, block_loop<rng_draw_scalar>, false)
    ->DenseRange(1, 16, 3)
    ->Arg(16);
BENCHMARK_CAPTURE(run_floor, floor_short_draw_sse2, block_loop<rng_draw_sse2>, false)
    ->DenseRange(1, 16, 3)
    ->Arg(16);
#endif
