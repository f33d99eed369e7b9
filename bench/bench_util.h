// Measures an object's perform routine, loaded from its real plug-in, in
// nanoseconds per sample. The vector size is the benchmark's argument.
#pragma once

#include "host/host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vxbench {

// Reports the time per sample as the counter "per_sample", in seconds
// (shown with an SI prefix: "21.5n" is 21.5 ns).
inline void report_per_sample(benchmark::State& state, int vector_size) {
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * vector_size,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Creates `box_text`, builds its chain with the given inlet connections,
// lets `setup` fill inputs or send messages, then times perform calls.
inline void run_box(benchmark::State& state, const std::string& box_text,
                    std::vector<bool> connected = {}, std::function<void(vxhost::Box&)> setup = {},
                    float sample_rate = 44100.0f) {
    const int n = int(state.range(0));
    vxhost::Host host;
    host.set_sample_rate(sample_rate);
    host.set_vector_size(n);
    host.set_chain(32); // the 32-bit routine, called through its list below
    std::string error;
    auto box = host.create(box_text, &error);
    if (!box) {
        state.SkipWithError(error.c_str());
        return;
    }
    box->dsp(connected);
    if (setup) setup(*box);
    // Called the way the floors are: the routine with its list, through a pointer.
    t_int* list = box->perform_list();
    t_perfroutine volatile routine = reinterpret_cast<t_perfroutine>(list[0]);
    for (auto _ : state) {
        routine(list);
        benchmark::DoNotOptimize(box->output());
        benchmark::ClobberMemory();
    }
    report_per_sample(state, n);
}

// Runs `run` with VX_RNG_PATH set to `path` (the block draw body a plug-in
// chooses at its first draw), then restores the variable.
inline void with_rng_path(const char* path, const std::function<void()>& run) {
    const char* old = std::getenv("VX_RNG_PATH");
    const std::string saved = old ? old : "";
    setenv("VX_RNG_PATH", path, 1);
    run();
    if (old)
        setenv("VX_RNG_PATH", saved.c_str(), 1);
    else
        unsetenv("VX_RNG_PATH");
}

// Fills every sample of signal inlet k with v.
inline std::function<void(vxhost::Box&)> constant_input(int k, float v) {
    return [k, v](vxhost::Box& b) {
        for (int i = 0; i < b.vector_size(); ++i)
            b.input(k)[i] = v;
    };
}

} // namespace vxbench

// The benchmark macros paste the function name, so it lives at global scope.
inline void vx_box(benchmark::State& state, const std::string& box_text,
                   std::vector<bool> connected = {}, std::function<void(vxhost::Box&)> setup = {},
                   float sample_rate = 44100.0f) {
    vxbench::run_box(state, box_text, std::move(connected), std::move(setup), sample_rate);
}

// The same with the block draw body forced ("scalar", "sse2", "avx2").
inline void vx_box_path(benchmark::State& state, const char* path, const std::string& box_text) {
    vxbench::with_rng_path(path, [&] { vxbench::run_box(state, box_text); });
}

// Registers a box benchmark at vector sizes 64 and 512.
#define VX_BENCH_BOX(name, ...) BENCHMARK_CAPTURE(vx_box, name, __VA_ARGS__)->Arg(64)->Arg(512)
// Registers a box benchmark with the block draw body forced.
#define VX_BENCH_BOX_PATH(name, path, box_text)                                                    \
    BENCHMARK_CAPTURE(vx_box_path, name, path, box_text)->Arg(64)->Arg(512)

// The 64-bit chain: as vx_box, but the chain's perform64 routine is timed on
// its own double vectors, filled from the float inputs that `setup` leaves.
inline void vx_box64(benchmark::State& state, const std::string& box_text,
                     std::vector<bool> connected = {}, std::function<void(vxhost::Box&)> setup = {},
                     float sample_rate = 44100.0f) {
    const int n = int(state.range(0));
    vxhost::Host host;
    host.set_sample_rate(sample_rate);
    host.set_vector_size(n);
    host.set_chain(64);
    std::string error;
    auto box = host.create(box_text, &error);
    if (!box) {
        state.SkipWithError(error.c_str());
        return;
    }
    box->dsp(connected);
    if (!box->output64()) {
        state.SkipWithError("no dsp64 method");
        return;
    }
    if (setup) setup(*box);
    for (int k = 0; k < box->signal_inlets(); ++k)
        std::copy(box->input(k), box->input(k) + n, box->input64(k));
    for (auto _ : state) {
        box->perform_direct();
        benchmark::DoNotOptimize(box->output64());
        benchmark::ClobberMemory();
    }
    vxbench::report_per_sample(state, n);
}

// Registers a 64-bit chain benchmark at vector sizes 64 and 512.
#define VX_BENCH_BOX64(name, ...) BENCHMARK_CAPTURE(vx_box64, name, __VA_ARGS__)->Arg(64)->Arg(512)
