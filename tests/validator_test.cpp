// A plug-in validator: every class, random creation arguments, attributes and
// messages (finite, extreme and NaN), vector sizes 1 to 4096, sample rates 1
// to 768000, both signal chains, in place and not, inlets connected or not,
// and a vector size or rate change between dsp calls. Fails on a crash (run it under ASan), on a NaN or
// infinite output while every setting and input was finite, and on a trial
// that runs too long. Seeded and reproducible: VX_VALIDATOR_SEED=N replays a
// run, VX_VALIDATOR_TRIALS=N sets the trials per class; the seed of a failing
// trial is printed with the failure.
#include "host/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Numbers a trial picks from: ordinary values, boundaries, extremes, NaN.
struct Value {
    double v;
    bool finite_setting; // a finite value a user may type
};

class Trial {
  public:
    explicit Trial(uint64_t seed) : rng_(seed) {}

    double number(bool allow_nan, bool* finite) {
        static const double extremes[] = {0.0,    -0.0,   1.0,     -1.0,   0.5,     2.0,
                                          3.99,   4.5,    12.0,    -3.0,   1e-30,   -1e-30,
                                          1e6,    -1e6,   1e30,    -1e30,  3.4e38,  -3.4e38,
                                          65536., 1e-6,   24.0,    -7.0,   1048576, 0.001};
        const int pick = int(rng_() % 10);
        if (allow_nan && pick == 0) {
            *finite = false;
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (pick < 5) return extremes[rng_() % (sizeof extremes / sizeof extremes[0])];
        std::uniform_real_distribution<double> d(-2000.0, 2000.0);
        return d(rng_);
    }
    int below(int n) { return int(rng_() % uint64_t(n)); }
    std::mt19937_64& engine() { return rng_; }

  private:
    std::mt19937_64 rng_;
};

std::string word(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

class Validator : public ::testing::TestWithParam<std::string> {
  protected:
    vxhost::Host host;
};

// Runs one trial; returns a description of the first fault, empty if none.
std::string run_trial(vxhost::Host& host, const vxhost::ClassInfo& info, uint64_t seed) {
    Trial t(seed);
    bool finite = true; // every setting and input so far was a finite number
    host.clear_console();

    // Box text: a creation argument or two, then attribute settings.
    std::string text = info.name;
    const int args = t.below(3);
    for (int i = 0; i < args; ++i) {
        double v = t.number(false, &finite);
        if (info.name.find("gendy") != std::string::npos && i == 0)
            v = double(1 + t.below(64)) * (t.below(8) == 0 ? 4096 : 1); // point counts
        text += " " + word(v);
    }
    for (const auto& a : info.attributes)
        if (t.below(3) == 0) text += " @" + a.name + " " + word(t.number(false, &finite));
    const float rates[] = {1.f, 100.f, 8000.f, 22050.f, 44100.f, 48000.f, 96000.f, 768000.f};
    host.set_sample_rate(rates[t.below(8)]);
    host.set_vector_size(1 + t.below(t.below(4) == 0 ? 4096 : 256));
    host.set_chain(t.below(2) ? 64 : 32);
    host.set_in_place(t.below(2) == 1);
    std::string error;
    auto box = host.create(text, &error);
    if (!box) return {}; // refused box text is the host's business, not a fault
    const int inlets = box->signal_inlets();

    const auto start = std::chrono::steady_clock::now();
    for (int build = 0; build < 2; ++build) {
        if (build == 1) { // a vector size or rate change between dsp calls
            if (t.below(2)) host.set_sample_rate(rates[t.below(8)]);
            host.set_vector_size(1 + t.below(512));
        }
        std::vector<bool> connected;
        for (int k = 0; k < inlets; ++k)
            connected.push_back(t.below(2) == 1);
        box->dsp(connected);
        const int n = box->vector_size();
        const int vectors = 1 + t.below(std::max(2, 20000 / std::max(n, 1)));
        for (int v = 0; v < vectors; ++v) {
            if (t.below(8) == 0) { // a message or an attribute setting
                bool f = true;
                const double value = t.number(true, &f);
                const int inlet = t.below(std::max(1, box->inlets()));
                if (!info.attributes.empty() && t.below(2)) {
                    const auto& a = info.attributes[size_t(t.below(int(info.attributes.size())))];
                    if (box->set_attr(a.name, value) && !f) finite = false;
                } else if (t.below(4) == 0) {
                    box->send_message("seed", {vxhost::Atom::of_long(int64_t(t.engine()() & 0xFFFFFFFF))});
                } else if (t.below(2)) {
                    if (box->send_float(value, inlet) && !f) finite = false;
                } else if (std::isfinite(value) && std::fabs(value) < 2147483647.0) {
                    box->send_int(int32_t(value), inlet);
                }
            }
            for (int k = 0; k < inlets; ++k) {
                const float scale = t.below(4) == 0 ? 1e6f : 1.0f;
                std::uniform_real_distribution<float> d(-scale, scale);
                for (int i = 0; i < n; ++i)
                    box->input(k)[i] = d(t.engine());
            }
            if (!box->perform()) return "perform did not return the position after its words";
            for (int i = 0; i < n && finite; ++i)
                if (!std::isfinite(box->output()[i])) {
                    std::ostringstream s;
                    s << "non-finite output " << box->output()[i] << " at sample " << i << " of vector "
                      << v << " (build " << build << ", vector size " << n << ", rate "
                      << host.sample_rate() << ", chain " << box->chain()
                      << (box->in_place() ? ", in place" : "") << ") for box '" << text << "'";
                    return s.str();
                }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return "trial ran longer than 20 s for box '" + text + "'";
        }
    }
    return {};
}

TEST_P(Validator, RandomSettingsNeverCrashOrTurnNonFinite) {
    std::string error;
    const vxhost::ClassInfo* info = host.load_class(GetParam(), &error);
    ASSERT_TRUE(info) << error;
    host.on_console([](const vxhost::ConsoleLine&) {});
    const uint64_t base = env_number("VX_VALIDATOR_SEED", 20261222);
    const uint64_t trials = env_number("VX_VALIDATOR_TRIALS", 40);
    const uint64_t salt = std::hash<std::string>{}(GetParam());
    for (uint64_t k = 0; k < trials; ++k) {
        const uint64_t seed = base + k * 1000003u + (salt & 0xFFFF);
        const std::string fault = run_trial(host, *info, seed);
        ASSERT_TRUE(fault.empty()) << GetParam() << ", trial seed " << seed << " (replay: VX_VALIDATOR_SEED="
                                   << base << "): " << fault;
    }
}

std::vector<std::string> classes() {
    vxhost::Host host;
    return host.available_classes();
}

INSTANTIATE_TEST_SUITE_P(EveryClass, Validator, ::testing::ValuesIn(classes()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n;
                             for (char c : p.param)
                                 if (std::isalnum(static_cast<unsigned char>(c))) n += c;
                             return n;
                         });

} // namespace
