// vx_pd_bench (./vx bench --host pd): the classes inside real Pd, against
// Pd's own noise~ in the same process.
//
// One patch holds a group per box, each a subpatch with a [switch~] and N
// copies of the box; group 0 is N copies of [noise~]. The [vxbench] timer
// (bench/pd_timer.cpp) switches the groups on one at a time, in an order
// rotated every round, and reports the thread's CPU time and the samples of
// each turn. Pd runs in batch mode, without audio, as fast as it can. The
// figure of a box in a round is its CPU time per sample per instance over
// noise~'s in the same round; a process gives the median over its rounds
// (the first round, a warm-up, left out), and the report the median over
// the processes with the lowest and highest process beside it.
#include "cpu_model.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef VX_PD_EXECUTABLE
#define VX_PD_EXECUTABLE "pd"
#endif
#ifndef VX_PD_DIR
#define VX_PD_DIR "build/pd"
#endif
#ifndef VX_PD_BENCH_DIR
#define VX_PD_BENCH_DIR "build/bench"
#endif

namespace fs = std::filesystem;

namespace {

// A box, or a chain of boxes joined by " | " (each one's outlet into the
// next one's left inlet), copied N times in its group.
struct BenchBox {
    std::string text; // box text
    double target;    // highest ratio to noise~ aimed at; 0: none
    bool every;       // the target holds in every process, not only the median
};

// The boxes measured by default, with the ratios they are held to (see
// bench/README.md).
const std::vector<BenchBox> default_boxes = {
    {"vx.whitenoise~", 0.90, false},
    {"vx.clipnoise~", 0.90, false},
    {"vx.dust~ 100", 1.0, false},
    {"vx.graynoise~", 1.2, false},
    {"vx.brownnoise~", 2.0, false},
    {"vx.pinknoise~", 2.2, true},
    {"vx.lfnoise0~ 100", 1.0, false},
    {"vx.lfnoise1~ 100", 1.0, false},
    {"vx.lfnoise2~ 100", 1.0, false},
    {"vx.dust2~ 100", 0, false},
    {"vx.lfclipnoise~ 100", 0, false},
    {"vx.gendy1~", 0, false},
    {"vx.mantissamask~", 0.22, false},
    {"sig~ 0.25", 0, false},
    {"sig~ 0.25 | vx.range~ @low 200 @high 800", 0, false},
    {"sig~ 0.25 | *~ 300 | +~ 500", 0, false},
};

// A box's cost beside another's, each less a third's (the source that feeds
// both): the ratio of (object - base) over (reference - base), held to
// `target` in the median over the processes.
struct Comparison {
    std::string object, reference, base;
    double target;
};
const std::vector<Comparison> default_comparisons = {
    {"sig~ 0.25 | vx.range~ @low 200 @high 800", "sig~ 0.25 | *~ 300 | +~ 500", "sig~ 0.25", 1.5},
};

// The boxes of a chain.
std::vector<std::string> chain_of(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t bar; (bar = text.find(" | ", from)) != std::string::npos; from = bar + 3)
        out.push_back(text.substr(from, bar - from));
    out.push_back(text.substr(from));
    return out;
}

struct Options {
    int instances = 500;
    int processes = 3;
    int rounds = 9;
    double turn_ms = 1000;
    std::vector<BenchBox> boxes;
};

const char* const usage =
    "usage: vx bench --host pd [--instances N] [--processes P] [--rounds R] [--ms T]\n"
    "                          [--box TEXT]...\n"
    "Times the classes inside Pd (batch mode, no audio) against Pd's noise~ in the\n"
    "same process: N instances per box (500), P processes one after another (3),\n"
    "R rounds each after a warm-up round (9), T ms of Pd's logical time per turn\n"
    "(1000). --box replaces the default list (repeatable). Prints each box's CPU\n"
    "time per sample per instance as a ratio to noise~'s: the median over the\n"
    "processes, the lowest and highest process, and the target where there is one.\n";

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::string write_patch(const fs::path& dir, const Options& o) {
    const int groups = int(o.boxes.size()) + 1;
    std::ostringstream p;
    p << "#N canvas 0 0 450 300 12;\n"
      << "#X obj 10 10 loadbang;\n"
      << "#X obj 10 40 delay 50;\n"
      << "#X msg 10 70 start;\n"
      << "#X obj 10 100 vxbench " << groups << " " << o.rounds + 1 << " " << o.turn_ms << ";\n"
      << "#X msg 150 40 \\; pd dsp 1;\n";
    for (int g = 0; g < groups; ++g) {
        const std::string text = g == 0 ? "noise~" : o.boxes[size_t(g - 1)].text;
        p << "#N canvas 0 0 450 300 g" << g << " 0;\n"
          << "#X obj 10 10 r vxb-" << g << ";\n"
          << "#X obj 10 40 switch~;\n";
        // Objects 0 and 1 are the receive and the switch~; then the
        // instances, each its chain's boxes in order.
        const std::vector<std::string> chain = chain_of(text);
        for (int i = 0; i < o.instances; ++i)
            for (const std::string& b : chain)
                p << "#X obj 10 " << 70 + i << " " << b << ";\n";
        const int length = int(chain.size());
        for (int i = 0; i < o.instances; ++i)
            for (int k = 1; k < length; ++k)
                p << "#X connect " << 2 + i * length + k - 1 << " 0 " << 2 + i * length + k
                  << " 0;\n";
        p << "#X connect 0 0 1 0;\n"
          << "#X restore 10 " << 140 + 30 * g << " pd g" << g << ";\n";
    }
    p << "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X connect 2 0 3 0;\n#X connect 0 0 4 0;\n";
    const fs::path file = dir / "bench.pd";
    std::ofstream(file) << p.str();
    return file.string();
}

const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// One Pd process; per group, the CPU time per sample per instance of each
// round after the warm-up. False with a message when Pd failed.
bool run_process(const Options& o, const fs::path& dir, std::vector<std::vector<double>>& cost,
                 std::string& error) {
    const std::string patch = write_patch(dir, o);
    const std::string log = (dir / "pd.log").string();
    const std::string cmd = std::string("timeout 600 '") + env_or("VX_PD", VX_PD_EXECUTABLE) +
                            "' -nogui -batch -noprefs -noaudio -nomidi -r 44100 -stderr -path '" +
                            env_or("VX_PD_PATH", VX_PD_DIR) +
                            "' -path '" VX_PD_BENCH_DIR "' -lib vxbench -open '" + patch + "' >'" +
                            log + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(log);
    std::string line, all;
    bool done = false;
    const size_t groups = o.boxes.size() + 1;
    cost.assign(groups, {});
    while (std::getline(f, line)) {
        all += line + "\n";
        if (line == "vxbench done") done = true;
        int round, group;
        double cpu, samples;
        if (std::sscanf(line.c_str(), "vxbench %d %d %lf %lf", &round, &group, &cpu, &samples) ==
                4 &&
            round > 0 && group >= 0 && size_t(group) < groups && samples > 0)
            cost[size_t(group)].push_back(cpu / (samples * o.instances));
        if (line.find("couldn't create") != std::string::npos) {
            error = "Pd could not create a box: " + line;
            return false;
        }
    }
    if (rc != 0 || !done) {
        error = "Pd failed (status " + std::to_string(rc) + "):\n" + all;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "vx bench: " << a << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        } else if (a == "--host=pd") {
        } else if (a == "--host") {
            if (std::string(value()) != "pd") {
                std::cerr << "vx bench: the only host is pd\n";
                return 2;
            }
        } else if (a == "--instances") {
            o.instances = std::max(1, std::atoi(value()));
        } else if (a == "--processes") {
            o.processes = std::max(1, std::atoi(value()));
        } else if (a == "--rounds") {
            o.rounds = std::max(1, std::atoi(value()));
        } else if (a == "--ms") {
            o.turn_ms = std::max(1.0, std::atof(value()));
        } else if (a == "--box") {
            o.boxes.push_back({value(), 0, false});
        } else {
            std::cerr << "vx bench: unknown option " << a << "\n" << usage;
            return 2;
        }
    }
    if (o.boxes.empty()) o.boxes = default_boxes;

    char pattern[] = "/tmp/vx-pd-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::cerr << "vx bench: cannot make a folder in /tmp: " << std::strerror(errno) << "\n";
        return 2;
    }
    const fs::path dir = pattern;
    std::cout << "CPU: " << vxbench::cpu_model() << "\n"
              << "Pd batch mode, 44100 Hz, vector 64, " << o.instances << " instances per box, "
              << o.processes << " processes, " << o.rounds << " rounds of " << o.turn_ms
              << " ms per box\n";
    // ratio[box][process]: the median over the rounds of the box's cost over
    // noise~'s in the same round.
    std::vector<std::vector<double>> ratio(o.boxes.size());
    std::vector<double> noise_ns;
    for (int p = 0; p < o.processes; ++p) {
        std::vector<std::vector<double>> cost;
        std::string error;
        if (!run_process(o, dir, cost, error)) {
            std::cerr << "vx bench: " << error << "\n";
            fs::remove_all(dir);
            return 2;
        }
        noise_ns.push_back(median(cost[0]) * 1e9);
        for (size_t b = 0; b < o.boxes.size(); ++b) {
            std::vector<double> per_round;
            for (size_t r = 0; r < cost[b + 1].size() && r < cost[0].size(); ++r)
                per_round.push_back(cost[b + 1][r] / cost[0][r]);
            ratio[b].push_back(median(per_round));
        }
    }
    fs::remove_all(dir);

    // Each process's own figure too: a process that shared the core with
    // other work shows as a slower noise~, and its ratios move with it.
    std::printf("noise~: %.2f ns per sample per instance (median of processes; each:",
                median(noise_ns));
    for (double ns : noise_ns)
        std::printf(" %.2f", ns);
    std::printf(")\n\n");
    int width = 24;
    for (const BenchBox& b : o.boxes)
        width = std::max(width, int(b.text.size()));
    std::printf("%-*s %8s %8s %8s %8s\n", width, "box", "ratio", "lowest", "highest", "target");
    int missed = 0;
    for (size_t b = 0; b < o.boxes.size(); ++b) {
        const auto [lo, hi] = std::minmax_element(ratio[b].begin(), ratio[b].end());
        const double m = median(ratio[b]);
        const double target = o.boxes[b].target;
        char t[32] = "";
        if (target > 0) {
            const bool met = m <= target && (!o.boxes[b].every || *hi <= target);
            std::snprintf(t, sizeof t, "%.2f %s", target, met ? "met" : "MISSED");
            missed += !met;
        }
        std::printf("%-*s %8.3f %8.3f %8.3f %8s\n", width, o.boxes[b].text.c_str(), m, *lo, *hi, t);
    }
    // The comparisons whose three boxes were all measured, process by process.
    bool header = false;
    for (const Comparison& c : default_comparisons) {
        auto index = [&](const std::string& t) {
            for (size_t b = 0; b < o.boxes.size(); ++b)
                if (o.boxes[b].text == t) return int(b);
            return -1;
        };
        const int a = index(c.object), r = index(c.reference), z = index(c.base);
        if (a < 0 || r < 0 || z < 0) continue;
        std::vector<double> per_process;
        for (size_t p = 0; p < ratio[size_t(a)].size(); ++p)
            per_process.push_back((ratio[size_t(a)][p] - ratio[size_t(z)][p]) /
                                  (ratio[size_t(r)][p] - ratio[size_t(z)][p]));
        if (!header) {
            std::printf("\nratios of the cost beyond a source's (object less base, over\n"
                        "reference less base):\n");
            header = true;
        }
        const auto [lo, hi] = std::minmax_element(per_process.begin(), per_process.end());
        const double m = median(per_process);
        const bool met = m <= c.target;
        missed += !met;
        std::printf("%s over %s, less %s\n%-*s %8.3f %8.3f %8.3f %5.2f %s\n", c.object.c_str(),
                    c.reference.c_str(), c.base.c_str(), width, "", m, *lo, *hi, c.target,
                    met ? "met" : "MISSED");
    }
    if (missed) std::printf("\n%d target(s) missed\n", missed);
    // The figures reached their reader, or the run failed.
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
        std::cerr << "vx bench: cannot write to standard output: "
                  << std::strerror(errno ? errno : EIO) << "\n";
        return 2;
    }
    return 0;
}
