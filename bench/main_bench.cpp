// The benchmark program's entry: unless told otherwise, every figure is the
// median of 9 repetitions of 0.05 s each, run in random interleaving, so that a burst of
// load on a shared machine moves one repetition of a figure rather than all
// of it. The processor's model goes with the results, and after the run a
// table gives the ratios that bench/README.md names as targets, each from
// the medians of this one run. VX_BENCH_BEFORE=DIR (an earlier build's
// plugins/ folder) adds the heavy and noise classes from there, NAME_before,
// and their ratios of now over before.
#include "bench_util.h"
#include "cpu_model.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A target: the median time per sample of `object` over that of `floor`,
// at most `limit`.
struct Target {
    const char* object;
    const char* floor;
    double limit;
};

const Target targets[] = {
    {"vx_box/whitenoise/512", "run_floor/floor_block_generator/512", 1.15},
    {"vx_box/whitenoise/64", "run_floor/floor_block_generator/64", 1.15},
    {"vx_box/clipnoise/512", "run_floor/floor_block_generator/512", 1.15},
    {"vx_box/clipnoise/64", "run_floor/floor_block_generator/64", 1.15},
    {"vx_box/dust_50/512", "run_floor/floor_block_generator/512", 1.35},
    {"vx_box/dust_50/64", "run_floor/floor_block_generator/64", 1.35},
    {"vx_box/graynoise/512", "run_floor/floor_block_generator/512", 1.35},
    {"vx_box/graynoise/64", "run_floor/floor_block_generator/64", 1.35},
    {"vx_box/pinknoise/512", "run_floor/floor_block_generator/512", 2.5},
    {"vx_box/pinknoise/64", "run_floor/floor_block_generator/64", 2.5},
    {"vx_box/brownnoise/512", "run_floor/floor_brown_chain/512", 1.3},
    {"vx_box/brownnoise/64", "run_floor/floor_brown_chain/64", 1.3},
    {"vx_box/whitenoise/16", "run_floor/floor_lcg/16", 1.2},
    {"vx_box/whitenoise/1", "run_floor/floor_lcg/1", 2.5},
    // Odd vector sizes: per sample, against the nearest whole group's.
    {"vx_box/whitenoise/63", "vx_box/whitenoise/64", 1.15},
    {"vx_box/whitenoise/15", "vx_box/whitenoise/16", 1.15},
    {"vx_box/pinknoise/63", "vx_box/pinknoise/64", 1.15},
    {"vx_box/pinknoise/15", "vx_box/pinknoise/16", 1.15},
    // A breakpoint at every sample.
    {"vx_box/gendy1_dense/512", "run_floor/floor_lcg/512", 11.2},
    {"vx_box/gendy1_dense/64", "run_floor/floor_lcg/64", 11.2},
};

// With VX_BENCH_BEFORE naming an earlier build's plug-in folder, these boxes
// run from it as well, as NAME_before beside NAME, in the same run.
struct BeforeBox {
    const char* name;
    const char* text;
    float input; // constant force at the signal inlet, or NaN for none
};
const BeforeBox before_boxes[] = {
    {"weaklynonlinear_nonlinear",
     "vx.weaklynonlinear~ @alpha -0.3 @beta 0.1 @xexponent 2 @yexponent 1", 0.001f},
    {"weaklynonlinear_folding", "vx.weaklynonlinear~", 0.01f},
    {"weaklynonlinear", "vx.weaklynonlinear~", 0.001f},
    {"gendy1_kind0", "vx.gendy1~ @ampdist 0 @durdist 0", -1.0f},
    {"gendy1_dense", "vx.gendy1~ 12 @minfreq 3675 @maxfreq 3675", -1.0f},
    {"whitenoise", "vx.whitenoise~", -1.0f},
    {"pinknoise", "vx.pinknoise~", -1.0f},
    {"brownnoise", "vx.brownnoise~", -1.0f},
};

const Target before_targets[] = {
    {"vx_box/weaklynonlinear_nonlinear/512", "vx_box/weaklynonlinear_nonlinear_before/512", 0.5},
    {"vx_box/weaklynonlinear_nonlinear/64", "vx_box/weaklynonlinear_nonlinear_before/64", 0.5},
    {"vx_box/weaklynonlinear_folding/512", "vx_box/weaklynonlinear_folding_before/512", 0.6},
    {"vx_box/weaklynonlinear_folding/64", "vx_box/weaklynonlinear_folding_before/64", 0.6},
    {"vx_box/gendy1_kind0/512", "vx_box/gendy1_kind0_before/512", 0.7},
    {"vx_box/gendy1_kind0/64", "vx_box/gendy1_kind0_before/64", 0.7},
};

void register_before_boxes(const std::string& dir) {
    for (const BeforeBox& b : before_boxes) {
        const std::string text = b.text;
        const float input = b.input;
        benchmark::RegisterBenchmark(
            (std::string("vx_box/") + b.name + "_before").c_str(),
            [dir, text, input](benchmark::State& state) {
                const char* old = std::getenv("VX_PLUGIN_PATH");
                const std::string saved = old ? old : "";
                setenv("VX_PLUGIN_PATH", dir.c_str(), 1);
                if (input >= 0)
                    vxbench::run_box(state, text, {true}, vxbench::constant_input(0, input));
                else
                    vxbench::run_box(state, text);
                if (old)
                    setenv("VX_PLUGIN_PATH", saved.c_str(), 1);
                else
                    unsetenv("VX_PLUGIN_PATH");
            })
            ->Arg(1)
            ->Arg(15)
            ->Arg(16)
            ->Arg(63)
            ->Arg(64)
            ->Arg(512);
    }
}

// The console output as usual, keeping each median per_sample.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            auto c = r.counters.find("per_sample");
            if (c == r.counters.end()) continue;
            // Without repetitions there is no median: the single run counts.
            if (aggregate || r.repetitions <= 1) per_sample[r.run_name.str()] = c->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_sample; // seconds, by name without the aggregate
};

bool has_flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, std::strlen(name)) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=9", inter = "--benchmark_enable_random_interleaving=true",
                aggr = "--benchmark_display_aggregates_only=true", time = "--benchmark_min_time=0.05";
    if (!has_flag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(reps.data());
        if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving"))
            args.push_back(inter.data());
        if (!has_flag(argc, argv, "--benchmark_display_aggregates_only") &&
            !has_flag(argc, argv, "--benchmark_report_aggregates_only"))
            args.push_back(aggr.data());
    }
    // Short repetitions: many of them spread over the run say more than a
    // few long ones on a loaded machine, and the whole run stays near two
    // minutes.
    if (!has_flag(argc, argv, "--benchmark_min_time")) args.push_back(time.data());
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::AddCustomContext("cpu_model", vxbench::cpu_model());
    const char* before = std::getenv("VX_BENCH_BEFORE");
    if (before && *before) {
        register_before_boxes(before);
        benchmark::AddCustomContext("before", before);
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Target> all(std::begin(targets), std::end(targets));
    if (before && *before) all.insert(all.end(), std::begin(before_targets), std::end(before_targets));
    bool header = false;
    for (const Target& t : all) {
        auto a = reporter.per_sample.find(t.object), b = reporter.per_sample.find(t.floor);
        if (a == reporter.per_sample.end() || b == reporter.per_sample.end() || b->second <= 0)
            continue;
        if (!header) {
            std::printf("\nRatios of medians in this run (CPU: %s)\n", vxbench::cpu_model().c_str());
            std::printf("%-24s %-38s %7s %7s\n", "object", "over", "ratio", "target");
            header = true;
        }
        const double ratio = a->second / b->second;
        std::printf("%-24s %-38s %7.3f %5.2f %s\n", t.object, t.floor, ratio, t.limit,
                    ratio <= t.limit ? "met" : "MISSED");
    }
    return 0;
}
