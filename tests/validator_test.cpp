// A validator over every built class, as plug-in validators probe a plug-in:
// random box texts (creation arguments and attribute settings), messages and
// attribute changes (finite, extreme and NaN values), vector sizes from 1 to
// 4096, sample rates from 1 to 768000 Hz, both chains, in place or not,
// inlets connected or not, and the vector size or rate changed between dsp
// calls. A case fails on a perform call that fails, a write past the output
// vector, a NaN or infinite output (every class keeps its output finite,
// NaN and extreme settings included), or a hang (a watchdog stops the run).
//
// Seeded and reproducible: every case prints its seed when it fails, and
//   VX_VALIDATOR_SEED=S VX_VALIDATOR_CASES=1 validator_test --gtest_filter=*NAME
// replays case S alone. VX_VALIDATOR_CASES sets the cases per class,
// and VX_VALIDATOR_TRACE prints each case's steps as they run.
#include "host/host.h"
#include "vx_built_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vxhost::Atom;

// Classes whose specified cost per sample grows with their first creation
// argument: the breakpoint oscillators walk every control point once per
// cycle, and vx.gendy3~ starts a cycle at every sample once its frequency
// reaches the sample rate, so 65536 points at 1 Hz take minutes per vector
// (specified, though no audio thread can afford it). Their point count is
// drawn no larger than this, so that a case stays a case.
struct CostBound {
    const char* cls;
    double max_first_argument;
};
const CostBound cost_bounds[] = {
    {"vx.gendy1~", 1024},
    {"vx.gendy2~", 1024},
    {"vx.gendy3~", 1024},
};

double bounded_first_argument(const std::string& cls, double v) {
    for (const CostBound& b : cost_bounds)
        if (cls == b.cls && !(std::fabs(v) <= b.max_first_argument))
            return std::fmod(std::fabs(v), b.max_first_argument);
    return v;
}


unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

// Stops the whole run when one case takes longer than it may: a perform
// routine or a method that never returns is a hang.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + limit_;
        armed_ = true;
    }
    void done() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "validator: hang in %s\n", what_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, armed_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// Numbers a parameter may meet: plain, boundary and extreme.
const double finite_values[] = {
    0,    1,       -1,           0.5,           3.7, 4,     12,    440,  1000,  20000, 1e6,
    -1e6, 0.001,   1e-6,         -3.7,          2.5, 65536, 1e-38, 1e30, -1e30, 3e38,  -3e38,
    1e39, 1048577, 2147483648.0, -2147483649.0, 24,  23,    33,    -2};

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    double finite() { return finite_values[below(std::size(finite_values))]; }
    // A value for a parameter: now and then NaN, else ordinary or extreme.
    double parameter() {
        if (chance(0.08)) return std::nan("");
        return chance(0.3) ? uniform(-2, 2) : finite();
    }
    int vector_size() {
        const int sizes[] = {1, 2, 3, 7, 16, 64, 100, 128, 511, 512, 1024, 4096};
        return chance(0.2) ? int(1 + below(4096)) : sizes[below(std::size(sizes))];
    }
    float sample_rate() {
        const float rates[] = {1, 2, 100, 8000, 22050, 44100, 48000, 96000, 192000, 768000};
        return chance(0.2) ? float(1 + below(768000)) : rates[below(std::size(rates))];
    }

  private:
    std::mt19937_64 rng_;
};

// A number as box text; the word is read back as the host parses it.
std::string word(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

struct Outcome {
    std::string failure; // empty when the case passed
};

// Runs one case of `cls` from `seed`.
Outcome run_case(vxhost::Host& host, const vxhost::ClassInfo& info, uint64_t seed) {
    Generator g(seed);
    std::ostringstream log; // what the case did, for the failure message

    // Box text: positional numbers, then attribute settings.
    std::string text = info.name;
    const int positional = info.arg_type == vxhost::ArgType::none ? 0 : int(g.below(3));
    for (int k = 0; k < positional; ++k) {
        const double v = k == 0 ? bounded_first_argument(info.name, g.finite()) : g.finite();
        text += ' ';
        text += word(v);
    }
    if (info.arg_type == vxhost::ArgType::list && !info.attributes.empty()) {
        const int settings = int(g.below(4));
        for (int k = 0; k < settings; ++k) {
            const auto& a = info.attributes[g.below(uint32_t(info.attributes.size()))];
            const double v = g.finite();
                text += " @";
            text += a.name;
            text += ' ';
            text += word(v);
        }
    }
    int vs = g.vector_size();
    float sr = g.sample_rate();
    const int chain = g.chance(0.5) ? 64 : 32;
    const bool in_place = g.chance(0.5);
    host.set_vector_size(vs);
    host.set_sample_rate(sr);
    host.set_chain(chain);
    host.set_in_place(in_place);
    // VX_VALIDATOR_TRACE prints what the case has done before each perform call.
    static const bool trace = std::getenv("VX_VALIDATOR_TRACE") != nullptr;
    log << "box '" << text << "', vs " << vs << ", sr " << sr << ", " << chain << "-bit chain"
        << (in_place ? ", in place" : "");

    std::string error;
    auto box = host.create(text, &error);
    if (!box) return {}; // refused with a reason: nothing to run
    std::vector<bool> connected(size_t(box->signal_inlets()));
    for (size_t k = 0; k < connected.size(); ++k)
        connected[k] = g.chance(0.6);
    box->dsp(connected);
    log << ", connected";
    for (bool c : connected)
        log << ' ' << c;

    // Each connected inlet gets one kind of finite signal for the case.
    std::vector<int> kind(connected.size());
    std::vector<double> level(connected.size());
    for (size_t k = 0; k < kind.size(); ++k) {
        kind[k] = int(g.below(3));
        level[k] = g.chance(0.5) ? g.uniform(-1, 1) : finite_values[g.below(12)];
    }

    const int vectors = int(std::min<long>(48, std::max<long>(2, 32768 / vs)));
    for (int v = 0; v < vectors; ++v) {
        // Now and then: a message, an attribute change, a seed, a new chain.
        if (g.chance(0.15)) {
            const double x = g.parameter();
            const int inlet = int(g.below(uint32_t(box->inlets())));
            if (g.chance(0.3) && !std::isnan(x)) {
                const auto n = int64_t(std::clamp(x, -1e18, 1e18));
                box->send_message("int", {Atom::of_long(n)}, inlet);
                log << "; vector " << v << ": int " << n << " to inlet " << inlet;
            } else {
                box->send_float(x, inlet);
                log << "; vector " << v << ": float " << x << " to inlet " << inlet;
            }
        }
        if (!info.attributes.empty() && g.chance(0.15)) {
            const auto& a = info.attributes[g.below(uint32_t(info.attributes.size()))];
            const double x = g.parameter();
            box->set_attr(a.name, {Atom::of_float(x)});
            log << "; vector " << v << ": @" << a.name << " " << x;
        }
        if (info.has_method("seed") && g.chance(0.1)) {
            const auto n = int64_t(g.below(0xffffffffu)) - (g.chance(0.5) ? 0x7fffffff : 0);
            box->send_message("seed", {Atom::of_long(n)});
            log << "; vector " << v << ": seed " << n;
        }
        if (g.chance(0.05)) {
            vs = g.vector_size();
            sr = g.sample_rate();
            host.set_vector_size(vs);
            host.set_sample_rate(sr);
            box->dsp(connected);
            log << "; vector " << v << ": dsp again at vs " << vs << ", sr " << sr;
        }
        for (size_t k = 0; k < connected.size(); ++k) {
            if (!connected[k]) continue;
            float* in = box->input(int(k));
            for (int i = 0; i < vs; ++i)
                in[i] = kind[k] == 0   ? float(level[k])
                        : kind[k] == 1 ? float(g.uniform(-1, 1))
                                       : float(level[k] * double(i) / double(vs));
        }
        box->output()[vs] = 1234.5f; // the spare sample past the end
        if (trace) std::fprintf(stderr, "%s\n", log.str().c_str());
        if (!box->perform()) return {log.str() + ": the perform call failed"};
        if (box->output()[vs] != 1234.5f)
            return {log.str() + ": vector " + std::to_string(v) + " written past its end"};
        for (int i = 0; i < vs; ++i)
            if (!std::isfinite(box->output()[i])) {
                std::ostringstream s;
                s << log.str() << ": vector " << v << " sample " << i << " is " << box->output()[i];
                return {s.str()};
            }
    }
    return {};
}

class Validator : public ::testing::TestWithParam<std::string> {};

TEST_P(Validator, RandomCasesStayWellBehaved) {
    const uint64_t base = env_number("VX_VALIDATOR_SEED", 20261222);
    const unsigned cases = env_number("VX_VALIDATOR_CASES", 60);
    vxhost::Host host;
    std::string error;
    const vxhost::ClassInfo* info = host.load_class(GetParam(), &error);
    ASSERT_TRUE(info) << error;
    Watchdog watchdog(std::chrono::seconds(60));
    // Each class has seeds of its own, so that one class's cases do not
    // depend on another's.
    uint64_t class_offset = 0;
    for (char ch : GetParam())
        class_offset = class_offset * 131 + uint8_t(ch);
    class_offset = (class_offset % 1000) * 100000;
    for (unsigned k = 0; k < cases; ++k) {
        const uint64_t seed = base + class_offset + k;
        watchdog.start(GetParam() + ", case seed " + std::to_string(seed - class_offset));
        const Outcome o = run_case(host, *info, seed);
        watchdog.done();
        if (!o.failure.empty()) {
            ADD_FAILURE() << GetParam() << ": case seed " << seed - class_offset
                          << " (VX_VALIDATOR_SEED=" << seed - class_offset
                          << " VX_VALIDATOR_CASES=1 replays it): " << o.failure;
            return;
        }
    }
}

std::string short_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param.substr(3);
    n.pop_back();
    return n;
}

INSTANTIATE_TEST_SUITE_P(Plugins, Validator,
                         ::testing::ValuesIn(std::vector<std::string>(std::begin(vx_built_classes),
                                                                      std::end(vx_built_classes))),
                         short_name);

} // namespace
