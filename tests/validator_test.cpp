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
#include "tools/sources.h"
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
#include <memory>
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
    bool ran = true;     // false when the host refused the box text
};

// Box text: positional numbers, then attribute settings.
std::string random_box_text(Generator& g, const vxhost::ClassInfo& info) {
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
    return text;
}

// Runs one case of `cls` from `seed`.
Outcome run_case(vxhost::Host& host, const vxhost::ClassInfo& info, uint64_t seed) {
    Generator g(seed);
    std::ostringstream log; // what the case did, for the failure message

    std::string text = random_box_text(g, info);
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

// ------------------------------------------------------------ chains and sources

// A test-signal source as the tool takes it, with ordinary and extreme
// parameters (up to the largest doubles).
std::string random_source(Generator& g) {
    const double values[] = {0,    1,     -1,     0.25,  440,     22050,  1e6,   1e12,
                             1e13, 3e38,  3.5e38, -3e38, 1e39,    1e300,  1e308, -1e308,
                             1e-6, 0.001, 768000, 20000, 1.7e308, 123456, 4,     -0.5};
    auto v = [&] { return word(values[g.below(std::size(values))]); };
    switch (g.below(8)) {
    case 0:
        return "const:" + v();
    case 1:
        return "sine:" + v() + (g.chance(0.5) ? ":" + v() : "");
    case 2:
        return "saw:" + v() + (g.chance(0.5) ? ":" + v() : "");
    case 3:
        return "square:" + v() + (g.chance(0.5) ? ":" + v() : "");
    case 4:
        return "phasor:" + v() + (g.chance(0.5) ? ":" + v() : "");
    case 5:
        return g.chance(0.5) ? "impulse" : "impulse:" + v();
    case 6:
        return g.chance(0.5) ? "noise" : "noise:" + v();
    default:
        return "line:" + v() + ":" + v();
    }
}

// A chain of two to five random boxes, each one's outlet feeding a signal
// inlet of the next, the first fed by test-signal sources. A source that
// takes its parameters must give finite samples (else it refuses them);
// every box's output must stay finite and within its vector.
Outcome run_chain(vxhost::Host& host, const std::vector<const vxhost::ClassInfo*>& all,
                  const std::vector<const vxhost::ClassInfo*>& fed, uint64_t seed) {
    Generator g(seed);
    std::ostringstream log;
    const int vs = g.vector_size();
    const float sr = g.sample_rate();
    host.set_vector_size(vs);
    host.set_sample_rate(sr);
    host.set_chain(g.chance(0.5) ? 64 : 32);
    host.set_in_place(g.chance(0.5));
    log << "vs " << vs << ", sr " << sr;
    const long total = 8L * vs;
    std::vector<std::unique_ptr<vxhost::Box>> boxes;
    std::vector<int> feeds; // feeds[k]: the inlet of box k+1 that box k feeds
    const int length = int(2 + g.below(4));
    for (int k = 0; k < length; ++k) {
        const auto& pool = k == 0 ? all : fed;
        const vxhost::ClassInfo& info = *pool[g.below(uint32_t(pool.size()))];
        const std::string text = random_box_text(g, info);
        std::string error;
        auto box = host.create(text, &error);
        if (!box) return {"", false}; // refused with a reason
        log << (k ? " | " : "; chain ") << text;
        if (k > 0) feeds.push_back(int(g.below(uint32_t(box->signal_inlets()))));
        boxes.push_back(std::move(box));
    }
    std::vector<std::unique_ptr<vxtool::Source>> sources;
    std::vector<int> source_inlets;
    for (int inlet = 0; inlet < boxes[0]->signal_inlets(); ++inlet) {
        if (!g.chance(0.7)) continue;
        const std::string text = random_source(g);
        std::string error;
        auto src = vxtool::Source::parse(text, double(sr), total, error);
        log << "; inlet " << inlet << " " << text << (src ? "" : " (refused)");
        if (!src) {
            if (error.empty() || error.find('\n') != std::string::npos)
                return {log.str() + ": refused without one line: '" + error + "'"};
            continue;
        }
        sources.push_back(std::move(src));
        source_inlets.push_back(inlet);
    }
    for (size_t k = 0; k < boxes.size(); ++k) {
        std::vector<bool> connected(size_t(boxes[k]->signal_inlets()), false);
        if (k == 0)
            for (int inlet : source_inlets)
                connected[size_t(inlet)] = true;
        else
            connected[size_t(feeds[k - 1])] = true;
        boxes[k]->dsp(connected);
    }
    for (long done = 0; done < total; done += vs) {
        for (size_t j = 0; j < sources.size(); ++j) {
            float* in = boxes[0]->input(source_inlets[j]);
            std::string error;
            if (!sources[j]->fill(in, done, vs, error)) return {log.str() + ": " + error};
            for (int i = 0; i < vs; ++i)
                if (!std::isfinite(in[i])) {
                    std::ostringstream o;
                    o << log.str() << ": source of inlet " << source_inlets[j] << " gives " << in[i]
                      << " at sample " << done + i;
                    return {o.str()};
                }
        }
        for (size_t k = 0; k < boxes.size(); ++k) {
            if (k > 0) std::copy_n(boxes[k - 1]->output(), vs, boxes[k]->input(feeds[k - 1]));
            boxes[k]->output()[vs] = 1234.5f;
            if (!boxes[k]->perform()) return {log.str() + ": a perform call failed"};
            if (boxes[k]->output()[vs] != 1234.5f)
                return {log.str() + ": box " + std::to_string(k + 1) + " wrote past its vector"};
            for (int i = 0; i < vs; ++i)
                if (!std::isfinite(boxes[k]->output()[i])) {
                    std::ostringstream o;
                    o << log.str() << ": box " << k + 1 << " gives " << boxes[k]->output()[i]
                      << " at sample " << done + i;
                    return {o.str()};
                }
        }
    }
    return {};
}

TEST(ValidatorChains, RandomChainsAndSourcesStayWellBehaved) {
    const uint64_t base = env_number("VX_VALIDATOR_SEED", 20261225);
    const unsigned cases = env_number("VX_VALIDATOR_CASES", 60) * 4;
    vxhost::Host host;
    std::vector<const vxhost::ClassInfo*> all, fed;
    for (const char* name : vx_built_classes) {
        std::string error;
        const vxhost::ClassInfo* info = host.load_class(name, &error);
        ASSERT_TRUE(info) << error;
        all.push_back(info);
        auto probe = host.create(name, &error);
        if (probe && probe->signal_inlets() > 0) fed.push_back(info);
    }
    ASSERT_FALSE(fed.empty());
    Watchdog watchdog(std::chrono::seconds(60));
    unsigned ran = 0;
    for (unsigned k = 0; k < cases; ++k) {
        watchdog.start("chain case seed " + std::to_string(base + k));
        const Outcome o = run_chain(host, all, fed, base + k);
        watchdog.done();
        ran += o.ran;
        if (!o.failure.empty()) {
            ADD_FAILURE() << "chain case seed " << base + k << " (VX_VALIDATOR_SEED=" << base + k
                          << " VX_VALIDATOR_CASES=1 replays it, among the first): " << o.failure;
            return;
        }
    }
    // Most chains run: a validator that only meets refusals sees nothing.
    EXPECT_GT(ran, cases / 2);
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
