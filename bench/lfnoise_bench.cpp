// Low-frequency noise at its default frequency (a new value every 88 samples
// at 44100 Hz) and at the sample rate (a new value at every sample), in the
// 32-bit chain and, as "64", in the 64-bit chain on double vectors.
#include "bench_util.h"

namespace {

// The routine dsp64 registers, called on the chain's own double vectors.
void lfnoise_box64(benchmark::State& state, const std::string& box_text) {
    const int n = int(state.range(0));
    vxhost::Host host;
    host.set_chain(64);
    host.set_vector_size(n);
    std::string error;
    auto box = host.create(box_text, &error);
    if (!box) {
        state.SkipWithError(error.c_str());
        return;
    }
    box->dsp();
    for (auto _ : state) {
        box->perform_direct();
        benchmark::DoNotOptimize(box->output64());
        benchmark::ClobberMemory();
    }
    vxbench::report_per_sample(state, n);
}

} // namespace

#define LFNOISE_BENCH(name, text)                                                                  \
    VX_BENCH_BOX(name, text);                                                                      \
    BENCHMARK_CAPTURE(lfnoise_box64, name##_64, text)->Arg(64)->Arg(512)

LFNOISE_BENCH(lfnoise0, "vx.lfnoise0~");
LFNOISE_BENCH(lfnoise0_at_sample_rate, "vx.lfnoise0~ 44100");
LFNOISE_BENCH(lfclipnoise, "vx.lfclipnoise~");
LFNOISE_BENCH(lfclipnoise_at_sample_rate, "vx.lfclipnoise~ 44100");
LFNOISE_BENCH(lfnoise1, "vx.lfnoise1~");
LFNOISE_BENCH(lfnoise1_at_sample_rate, "vx.lfnoise1~ 44100");
LFNOISE_BENCH(lfnoise2, "vx.lfnoise2~");
LFNOISE_BENCH(lfnoise2_at_sample_rate, "vx.lfnoise2~ 44100");
