// The three breakpoint oscillators with each distribution kind for both
// walks, every other attribute at its default, in both chains: the 32-bit
// perform routine called through its list, as the floors are, and perform64
// on the chain's own vectors.
#include "bench_util.h"

static void gendy_box(benchmark::State& state, const std::string& box_text, int chain) {
    const int n = int(state.range(0));
    vxhost::Host host;
    host.set_vector_size(n);
    host.set_chain(chain);
    std::string error;
    auto box = host.create(box_text, &error);
    if (!box) {
        state.SkipWithError(error.c_str());
        return;
    }
    box->dsp();
    if (box->chain() == 32) {
        t_int* list = box->perform_list();
        t_perfroutine volatile routine = reinterpret_cast<t_perfroutine>(list[0]);
        for (auto _ : state) {
            routine(list);
            benchmark::DoNotOptimize(box->output());
            benchmark::ClobberMemory();
        }
    } else {
        for (auto _ : state) {
            box->perform_direct();
            benchmark::DoNotOptimize(box->output64());
            benchmark::ClobberMemory();
        }
    }
    vxbench::report_per_sample(state, n);
}

#define GENDY_BENCH(cls, kind)                                                                     \
    BENCHMARK_CAPTURE(gendy_box, cls##_kind##kind##_chain32,                                       \
                      "vx." #cls "~ @ampdist " #kind " @durdist " #kind, 32)                       \
        ->Arg(64)                                                                                  \
        ->Arg(512);                                                                                \
    BENCHMARK_CAPTURE(gendy_box, cls##_kind##kind##_chain64,                                       \
                      "vx." #cls "~ @ampdist " #kind " @durdist " #kind, 64)                       \
        ->Arg(64)                                                                                  \
        ->Arg(512)

#define GENDY_BENCH_KINDS(cls)                                                                     \
    GENDY_BENCH(cls, 0);                                                                           \
    GENDY_BENCH(cls, 1);                                                                           \
    GENDY_BENCH(cls, 2);                                                                           \
    GENDY_BENCH(cls, 3);                                                                           \
    GENDY_BENCH(cls, 4);                                                                           \
    GENDY_BENCH(cls, 5);                                                                           \
    GENDY_BENCH(cls, 6)

GENDY_BENCH_KINDS(gendy1);
GENDY_BENCH_KINDS(gendy2);
GENDY_BENCH_KINDS(gendy3);
