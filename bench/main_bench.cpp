// The benchmark program's entry: unless told otherwise, every figure is the
// median of 9 repetitions of 0.05 s each, run in random interleaving, so that a burst of
// load on a shared machine moves one repetition of a figure rather than all
// of it. The processor's model goes with the results, and after the run a
// table gives the ratios that bench/README.md names as targets, each from
// the medians of this one run. VX_BENCH_BEFORE=DIR (an earlier build's
// plugins/ folder) adds the heavy and noise classes from there, NAME_before,
// and their ratios of now over before.
//
// A bad filter, a filter that matches nothing and an output that cannot be
// written are failures: one line, exit code 2. The file of --benchmark_out
// is written as the tool writes its files (tools/output.h): whole, under a
// temporary name renamed at the end, or not at all. Colours only on a
// terminal.
#include "bench_util.h"
#include "cpu_model.h"
#include "tools/output.h"

#include <benchmark/benchmark.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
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
        benchmark::RegisterBenchmark((std::string("vx_box/") + b.name + "_before").c_str(),
                                     [dir, text, input](benchmark::State& state) {
                                         const char* old = std::getenv("VX_PLUGIN_PATH");
                                         const std::string saved = old ? old : "";
                                         setenv("VX_PLUGIN_PATH", dir.c_str(), 1);
                                         if (input >= 0)
                                             vxbench::run_box(state, text, {true},
                                                              vxbench::constant_input(0, input));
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

// The console output as usual, keeping each median per_sample. What the
// library says before the first run (a filter it cannot compile or that
// matches nothing) is held in `held`, to be said in one line of ours.
class Reporter : public benchmark::ConsoleReporter {
  public:
    explicit Reporter(OutputOptions colour) : ConsoleReporter(colour) { SetErrorStream(&held); }
    bool ReportContext(const Context& context) override {
        SetErrorStream(&std::cerr);
        return ConsoleReporter::ReportContext(context);
    }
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
        // The first failed write to standard output, with its reason.
        note_write_error();
    }
    // Flushes standard output; keeps the reason of its first failure.
    void note_write_error() {
        errno = 0;
        std::cout.flush();
        const int e = errno;
        if ((!std::cout || std::fflush(stdout) != 0) && !write_errno)
            write_errno = e ? e : errno ? errno : EIO;
    }
    std::map<std::string, double> per_sample; // seconds, by name without the aggregate
    std::ostringstream held;                  // the library's complaints before any run
    int write_errno = 0;                      // why standard output failed, or 0
};

// The report for --benchmark_out: the library's reporter of the format
// asked, writing into memory.
class FileReport : public benchmark::BenchmarkReporter {
  public:
    explicit FileReport(std::unique_ptr<benchmark::BenchmarkReporter> inner)
        : inner_(std::move(inner)) {
        inner_->SetOutputStream(&text);
        inner_->SetErrorStream(&text);
    }
    bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override { inner_->ReportRuns(runs); }
    void Finalize() override { inner_->Finalize(); }
    std::ostringstream text;

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(const std::string& format) {
    if (format == "json") return std::make_unique<benchmark::JSONReporter>();
    if (format == "console")
        return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    if (format == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    }
    return nullptr;
}

bool has_flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, std::strlen(name)) == 0) return true;
    return false;
}

// The value of the last --NAME=VALUE, or `fallback`.
std::string flag_value(int argc, char** argv, const std::string& name,
                       const std::string& fallback) {
    std::string value = fallback;
    const std::string prefix = name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
    return value;
}

bool truthy(const std::string& v) {
    for (const char* t : {"1", "t", "true", "y", "yes", "on"})
        if (strcasecmp(v.c_str(), t) == 0) return true;
    return false;
}

// The console's options as the library would choose them for its own
// reporter, but colours by default only on a terminal (not in a file or a
// pipe, nor where NO_COLOR is set).
benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv) {
    const std::string colour = flag_value(argc, argv, "--benchmark_color", "auto");
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    const bool on = colour == "auto" ? isatty(STDOUT_FILENO) && !(no_colour && *no_colour) &&
                                           !(term && std::strcmp(term, "dumb") == 0)
                                     : truthy(colour);
    int o = on ? benchmark::ConsoleReporter::OO_Color : benchmark::ConsoleReporter::OO_None;
    if (truthy(flag_value(argc, argv, "--benchmark_counters_tabular", "false")))
        o |= benchmark::ConsoleReporter::OO_Tabular;
    return benchmark::ConsoleReporter::OutputOptions(o);
}

int failure(const std::string& why) {
    std::fprintf(stderr, "vx bench: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit is a write error (EFBIG), not the end of the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // --benchmark_out is ours to write: the library gets /dev/null there and
    // reports into memory.
    const std::string out = flag_value(argc, argv, "--benchmark_out", "");
    const std::string format = flag_value(argc, argv, "--benchmark_out_format", "json");
    std::unique_ptr<FileReport> file_report;
    std::string null_out = "--benchmark_out=/dev/null";
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_out=", 16) != 0) args.push_back(argv[i]);
    if (!out.empty()) {
        auto inner = reporter_for(format);
        if (!inner)
            return failure("--benchmark_out_format takes json, csv or console, not '" + format +
                           "'");
        file_report = std::make_unique<FileReport>(std::move(inner));
        args.push_back(null_out.data());
        // A name that cannot be written fails now, not after the run (a FIFO
        // is left for the end: opening it waits for its reader).
        struct stat st;
        if (stat(out.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            vxtool::OutputFile probe;
            std::string error;
            if (!probe.open(out, error)) return failure(error);
        }
    }
    std::string reps = "--benchmark_repetitions=9",
                inter = "--benchmark_enable_random_interleaving=true",
                aggr = "--benchmark_display_aggregates_only=true",
                time = "--benchmark_min_time=0.05";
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
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    benchmark::AddCustomContext("cpu_model", vxbench::cpu_model());
    const char* before = std::getenv("VX_BENCH_BEFORE");
    if (before && *before) {
        register_before_boxes(before);
        benchmark::AddCustomContext("before", before);
    }
    Reporter reporter(console_options(argc, argv));
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter, file_report.get());
    benchmark::Shutdown();
    if (ran == 0) {
        const std::string filter = flag_value(argc, argv, "--benchmark_filter", ".");
        const std::string held = reporter.held.str(), bad = "Could not compile benchmark re: ";
        const size_t at = held.find(bad);
        if (at != std::string::npos) {
            std::string why = held.substr(at + bad.size());
            why = why.substr(0, why.find('\n'));
            return failure("--benchmark_filter '" + filter + "' is not a regular expression (" +
                           why + ")");
        }
        return failure("no benchmark matches --benchmark_filter '" + filter + "'");
    }

    std::vector<Target> all(std::begin(targets), std::end(targets));
    if (before && *before)
        all.insert(all.end(), std::begin(before_targets), std::end(before_targets));
    bool header = false;
    for (const Target& t : all) {
        auto a = reporter.per_sample.find(t.object), b = reporter.per_sample.find(t.floor);
        if (a == reporter.per_sample.end() || b == reporter.per_sample.end() || b->second <= 0)
            continue;
        if (!header) {
            std::printf("\nRatios of medians in this run (CPU: %s)\n",
                        vxbench::cpu_model().c_str());
            std::printf("%-24s %-38s %7s %7s\n", "object", "over", "ratio", "target");
            header = true;
        }
        const double ratio = a->second / b->second;
        std::printf("%-24s %-38s %7.3f %5.2f %s\n", t.object, t.floor, ratio, t.limit,
                    ratio <= t.limit ? "met" : "MISSED");
    }
    if (file_report) {
        vxtool::OutputFile file;
        const std::string text = file_report->text.str();
        std::string error;
        if (!file.open(out, error) || !file.write(text.data(), text.size(), error) ||
            !file.commit(error))
            return failure(error);
    }
    reporter.note_write_error();
    if (reporter.write_errno || std::ferror(stdout))
        return failure(std::string("cannot write to standard output: ") +
                       std::strerror(reporter.write_errno ? reporter.write_errno : EIO));
    return 0;
}
