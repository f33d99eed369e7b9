// Random impulses at default arguments (density 0: silence, the generator
// still stepping), at 50 per second, and at one per sample (44100 Hz), in
// the 32-bit chain and, as "64", in the 64-bit chain on double vectors.
#include "bench_util.h"

namespace {

// The routine dsp64 registers, called on the chain's own double vectors.
void dust_box64(benchmark::State& state, const std::string& box_text) {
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

#define DUST_BENCH(name, text)                                                                     \
    VX_BENCH_BOX(name, text);                                                                      \
    BENCHMARK_CAPTURE(dust_box64, name##_64, text)->Arg(64)->Arg(512)

DUST_BENCH(dust, "vx.dust~");
DUST_BENCH(dust_50, "vx.dust~ 50");
DUST_BENCH(dust_44100, "vx.dust~ 44100");
DUST_BENCH(dust2, "vx.dust2~");
DUST_BENCH(dust2_50, "vx.dust2~ 50");
DUST_BENCH(dust2_44100, "vx.dust2~ 44100");
