// vx.logistic~: the orbit of y <- r * y * (1 - y), one iteration per period
// of sample_rate / freq samples, each value held for its whole period.
// The period rule is in chaos/chaos.h.
#include "chaos/chaos.h"
#include "core/external/dsp_methods.h"
#include "core/external/external.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct logistic_object {
    t_pxobject ob;           // host header
    int16_t chaos_connected; // left inlet has a signal
    int16_t freq_connected;  // right inlet has a signal
    float chaos_param;       // r while the left inlet has no signal
    float freq;              // iterations per second while the right inlet has no signal
    float sample_rate;       // Hz, refreshed by dsp
    double map_value;        // current y of the map; not finite: restart at the next vector
    int32_t counter;         // samples left in the current period
    int32_t restart_said;    // nonzero once a restart has been reported on the console
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts logistic_texts{"(signal) Logistic",
                                      {"(signal/float) chaos param", "(signal/float) freq"}};

// Creation argument `which` rounded to float, or `fallback` when the rule
// declines it (absent, |v| < 1, or an integer part that is a multiple of 65536).
float logistic_arg(long which, long ac, t_atom* av, float fallback) {
    const float v = atom_getfloatarg(short(which), short(std::min(ac, 32767L)), av);
    return logistic_arg_taken(v) ? v : fallback;
}

void* logistic_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<logistic_object>(external_class, 2);
    if (!x) return nullptr;
    x->chaos_connected = 0;
    x->freq_connected = 0;
    x->chaos_param = logistic_arg(0, ac, av, 3.0f);
    x->freq = logistic_arg(1, ac, av, 1000.0f);
    x->sample_rate = sys_getsr();
    x->map_value = 0.5;
    x->counter = 0;
    x->restart_said = 0;
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// Writes v to out[0, k): one run of a held value.
template <class Sample> void hold_value(Sample* out, int32_t k, float v) {
    const Sample s = Sample(v);
    for (int32_t j = 0; j < k; ++j)
        out[j] = s;
}

// The loop of both chains. Inputs act once per vector through their first
// sample, read before any output is written: the outlet may share an inlet's
// vector. Each period start advances the map; the value is held to the end
// of the period. With r outside [0, 4] the orbit may run off to infinity (or
// r may be NaN): from the period start whose value is not finite the output
// is 0, and the next vector starts again from the creation state (0.5, no
// period running). A value beyond the float range that is still finite is
// held as the largest float of its sign.
template <class Sample>
void logistic_loop(logistic_object* x, const Sample* chaos_in, const Sample* freq_in, Sample* out,
                   int32_t n) {
    if (n <= 0) return;
    // Parameters, rate and so the period hold for the whole vector.
    const float chaos = x->chaos_connected ? float(chaos_in[0]) : x->chaos_param;
    const float freq = x->freq_connected ? float(freq_in[0]) : x->freq;
    double y = x->map_value;
    int32_t counter = x->counter;
    if (!std::isfinite(y)) {
        y = 0.5;
        counter = 0;
    }
    // The period running on from the last vector.
    int32_t i = std::min(std::max(counter, int32_t(0)), n);
    hold_value(out, i, saturate_float(y));
    counter -= i;
    if (i < n) {
        const int32_t period = logistic_period(x->sample_rate, freq);
        do {
            y = (double(chaos) * y) * (1.0 - y);
            // One test on the rounded value in the common case; beyond the
            // float range, a value still finite in double is held saturated.
            float v = r(y);
            if (!(std::fabs(v) <= std::numeric_limits<float>::max())) {
                if (!std::isfinite(y)) {
                    hold_value(out + i, n - i, 0.0f);
                    counter = 0;
                    // Said once per instance.
                    error_once(x, x->restart_said,
                               "map value is no longer finite: output 0, restarting from 0.5");
                    break;
                }
                v = saturate_float(y);
            }
            const int32_t run = std::min(period, n - i);
            if (run == 1) // one iteration per sample: a store without the fill's setup
                out[i] = Sample(v);
            else
                hold_value(out + i, run, v);
            i += run;
            counter = period - run;
        } while (i < n);
    }
    x->map_value = y;
    x->counter = counter;
}

// Periods follow the rate the chain now runs at; the orbit and the period in
// progress carry on.
void logistic_prepare(logistic_object* x, const short* count, float sample_rate) {
    x->chaos_connected = count[0];
    x->freq_connected = count[1];
    x->sample_rate = sample_rate;
}

using logistic_routines = dsp_routines<dsp_layout{.inlets = 2}, logistic_loop<float>,
                                       logistic_loop<double>, logistic_prepare>;

// Left inlet: chaos parameter; right inlet: frequency; others ignored. An
// int message is the float it rounds to.
void logistic_float(logistic_object* x, double v) {
    switch (proxy_getinlet(x)) {
    case 0:
        x->chaos_param = r(v);
        break;
    case 1:
        x->freq = r(v);
        break;
    default:
        break;
    }
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<logistic_routines, logistic_texts>("vx.logistic~", logistic_new,
                                                                     z_dsp_free, TYPE_LIST);
    class_add_numbers_as_float<logistic_float>(c);
    external_class = register_class(c);
}
