// vx.weaklynonlinear~: a driven oscillator x'' = in - w^2 x + f(x, x'),
// integrated with an explicit Euler step per sample; the position is the
// output and is folded back into [-1, 1] (the fold is in chaos/chaos.h).
#include "chaos/chaos.h"
#include "chaos/chaos_host.h"
#include "core/external/dsp_methods.h"
#include "core/external/external.h"

#include <cmath>

namespace {

struct weaklynonlinear_object {
    t_pxobject ob;        // host header
    float x;              // position, the output
    float y;              // velocity
    long reset;           // nonzero: restart from (initx, inity) at the next vector, then cleared
    float ratex;          // factor on the position step
    float ratey;          // factor on the velocity step
    float freq;           // resonance in Hz
    float initx;          // starting position
    float inity;          // starting velocity
    float alpha;          // strength of the nonlinear term
    float xexponent;      // exponent of the position in the nonlinear term
    float beta;           // offset added to the position power
    float yexponent;      // exponent of the velocity in the nonlinear term
    int32_t restart_said; // nonzero once a restart has been reported on the console
    float sample_rate;    // Hz, the chain's, refreshed by dsp
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts weaklynonlinear_texts{"(signal) Weakly Nonlinear Oscillator",
                                             {"(signal) Audio Rate input: acts as external force"}};

void* weaklynonlinear_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<weaklynonlinear_object>(external_class, 1);
    if (!x) return nullptr;
    x->x = 0.0f;
    x->y = 0.0f;
    x->reset = 0;
    x->ratex = 1.0f;
    x->ratey = 1.0f;
    x->freq = 440.0f;
    x->initx = 0.0f;
    x->inity = 0.0f;
    x->alpha = 0.0f;
    x->xexponent = 0.0f;
    x->beta = 0.0f;
    x->yexponent = 0.0f;
    attr_args_process(x, short(ac), av);
    // The simulation starts where @initx and @inity put it.
    x->x = x->initx;
    x->y = x->inity;
    x->restart_said = 0;
    x->sample_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

// The loop of both chains. Each input sample is read before the output
// sample of the same index is written, so the outlet may share the inlet's
// vector. Some settings drive the state to infinity or NaN (a negative
// xexponent at the origin, a velocity that keeps growing): from the first
// output sample that is not finite the output is 0, and the next vector
// starts again from (initx, inity), as a reset does.
template <class Sample>
void weaklynonlinear_loop(weaklynonlinear_object* x, const Sample* in, Sample* out, int32_t n) {
    // A nonzero reset is a trigger: restart once from the initial state and
    // clear it, so that setting it again restarts again.
    float px = x->x, py = x->y;
    if (x->reset != 0) {
        px = x->initx;
        py = x->inity;
        x->reset = 0;
    } else if (!(std::isfinite(px) && std::isfinite(py))) {
        px = x->initx;
        py = x->inity;
    }
    const float ratex = x->ratex, ratey = x->ratey;
    const float alpha = x->alpha, beta = x->beta;
    const float xexponent = x->xexponent, yexponent = x->yexponent;
    const bool nonlinear = alpha > 0.000001 || alpha < -0.000001;
    const float wstep = r((6.283185307179586 * double(x->freq)) / double(x->sample_rate));
    const float k = r(double(wstep) * double(wstep));
    for (int32_t i = 0; i < n; ++i) {
        const float dx = r(double(ratex) * double(py));
        float f = 0.0f;
        if (nonlinear) {
            const float p = r(weaklynonlinear_power(px, xexponent));
            const double s = (double(p) + double(beta)) * double(alpha);
            const float q = r(weaklynonlinear_power(py, yexponent));
            f = r(double(q) * s);
        }
        const float dy =
            r(((double(float(in[i])) - double(px) * double(k)) + double(f)) * double(ratey));
        px = weaklynonlinear_fold(r(double(px) + double(dx)));
        py = r(double(dy) + double(py));
        out[i] = Sample(px);
    }
    if (!(std::isfinite(px) && std::isfinite(py)))
        restart_after_nonfinite(
            x, out, n, "state is no longer finite: output 0, restarting from initx and inity");
    x->x = px;
    x->y = py;
}

// Connection counts are not used: the force is read at every sample. The
// rate is the chain's, which differs from the host's inside a resampled
// subpatch.
void weaklynonlinear_prepare(weaklynonlinear_object* x, const short*, float sample_rate) {
    x->sample_rate = sample_rate;
}

using weaklynonlinear_routines =
    dsp_routines<dsp_layout{.inlets = 1, .size = chain_record::first, .rate = chain_record::first},
                 weaklynonlinear_loop<float>, weaklynonlinear_loop<double>,
                 weaklynonlinear_prepare>;

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<weaklynonlinear_routines, weaklynonlinear_texts>(
        "vx.weaklynonlinear~", weaklynonlinear_new, z_dsp_free, TYPE_LIST);
    using o = weaklynonlinear_object;
    declare_attr(c, "reset", ATTR_FIELD(o, reset, "long"));
    declare_attr(c, "ratex", ATTR_FIELD(o, ratex, "float32"));
    declare_attr(c, "ratey", ATTR_FIELD(o, ratey, "float32"));
    declare_attr(c, "freq", ATTR_FIELD(o, freq, "float32"));
    declare_attr(c, "initx", ATTR_FIELD(o, initx, "float32"));
    declare_attr(c, "inity", ATTR_FIELD(o, inity, "float32"));
    declare_attr(c, "alpha", ATTR_FIELD(o, alpha, "float32"));
    declare_attr(c, "beta", ATTR_FIELD(o, beta, "float32"));
    declare_attr(c, "xexponent", ATTR_FIELD(o, xexponent, "float32"));
    declare_attr(c, "yexponent", ATTR_FIELD(o, yexponent, "float32"));
    external_class = register_class(c);
}
