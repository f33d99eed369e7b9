// vx.crackle~: y[n] = |p * y[n-1] - y[n-2] - 0.05| at audio rate, p limited
// to [0, 2] once per vector; the step itself is in chaos/chaos.h.
#include "chaos/chaos.h"
#include "chaos/chaos_host.h"
#include "core/external/dsp_methods.h"
#include "core/external/external.h"

namespace {

struct crackle_object {
    t_pxobject ob;           // host header
    int16_t param_connected; // inlet has a signal
    float param;             // parameter while the inlet has no signal
    float y1;                // most recent output
    float y2;                // output before y1
    int32_t restart_said;    // nonzero once a restart has been reported on the console
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts crackle_texts{"(signal) crackle", {"(signal/float) param"}};

void* crackle_new(double param) {
    auto* x = new_signal_object<crackle_object>(external_class, 1);
    if (!x) return nullptr;
    x->param_connected = 0;
    x->param = r(param);
    x->y1 = 0.3f;
    x->y2 = 0.0f;
    x->restart_said = 0;
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// The loop of both chains. The parameter is read once, from the first input
// sample when a signal is connected, before any output is written. A
// parameter that changes from vector to vector can pump the state beyond
// the float range: from the first sample that is not finite the output is
// 0, and the next vector starts again from the creation state.
template <class Sample>
void crackle_loop(crackle_object* x, const Sample* in, Sample* out, int32_t n) {
    if (n <= 0) return;
    const float p = crackle_limit(x->param_connected ? float(in[0]) : x->param);
    float y1 = x->y1, y2 = x->y2;
    if (!(std::isfinite(y1) && std::isfinite(y2))) {
        y1 = 0.3f;
        y2 = 0.0f;
    }
    for (int32_t i = 0; i < n; ++i) {
        const float v = crackle_next(p, y1, y2);
        out[i] = Sample(v);
        y2 = y1;
        y1 = v;
    }
    if (!(std::isfinite(y1) && std::isfinite(y2)))
        restart_after_nonfinite(x, out, n,
                                "state is no longer finite: output 0, restarting from 0.3 and 0");
    x->y1 = y1;
    x->y2 = y2;
}

void crackle_prepare(crackle_object* x, const short* count, float) {
    x->param_connected = count[0];
}

using crackle_routines = dsp_routines<dsp_layout{.inlets = 1}, crackle_loop<float>,
                                      crackle_loop<double>, crackle_prepare>;

// The parameter, from a float or int message (an int as the float it rounds
// to).
void crackle_float(crackle_object* x, double v) {
    x->param = r(v);
}

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<crackle_routines, crackle_texts>("vx.crackle~", crackle_new,
                                                                   z_dsp_free, TYPE_OPTIONAL_FLOAT);
    class_add_numbers_as_float<crackle_float>(c);
    external_class = register_class(c);
}
