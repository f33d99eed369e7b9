// vx.gendy1~: a ring of control points joined by straight segments. At each
// breakpoint the point reached takes one random step in amplitude and one in
// duration, each folded back into its range; the duration sets the next
// segment's frequency between minfreq and maxfreq.
#include "gendy/gendy_host.h"
#include "gendy/walks.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace {

struct gendy1_object {
    t_pxobject ob;         // host header
    long ampdist;          // distribution kind of the amplitude steps
    long durdist;          // distribution kind of the duration steps
    float adparam;         // parameter of the amplitude distribution
    float ddparam;         // parameter of the duration distribution
    float minfreq;         // segment frequency in Hz at duration 0
    float maxfreq;         // segment frequency in Hz at duration 1
    float ampscale;        // factor on the amplitude step
    float durscale;        // factor on the duration step
    int32_t cps;           // number of control points, fixed at creation
    long knum;             // points in use; all when outside 1..cps
    gendy_segment segment; // the current segment: phase, amplitudes, phase step
    float sample_duration; // one over the sample rate
    int32_t point_index;   // control point at the end of the current segment
    float* amplitudes;     // cps amplitudes in [-1, 1]
    float* durations;      // cps duration values in [0, 1]
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* gendy1_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<gendy1_object>(external_class, 0);
    if (!x) return nullptr;
    x->sample_duration = r(1.0 / double(sys_getsr()));
    // The first sample is a breakpoint, which sets the phase step.
    x->segment = {1.0, 0.0f, 0.0f, 0.0f};
    x->point_index = 0;
    x->cps = gendy_read_cps(x, ac, av);
    x->amplitudes = gendy_new_floats(x->cps);
    x->durations = gendy_new_floats(x->cps);
    if (!gendy_arrays_allocated(x, x->cps, {x->amplitudes, x->durations})) return nullptr;
    x->ampdist = 0;
    x->durdist = 0;
    x->adparam = 1.0f;
    x->ddparam = 1.0f;
    x->minfreq = 440.0f;
    x->maxfreq = 660.0f;
    x->ampscale = 0.5f;
    x->durscale = 0.5f;
    x->knum = 0; // all points
    attr_args_process(x, short(ac), av);
    rng_init(x->rng, uint32_t(std::rand()));
    x->pending_seed = 0;
    for (int32_t i = 0; i < x->cps; ++i) {
        x->amplitudes[i] = 2.0f * rng_unit(x->rng) - 1.0f;
        x->durations[i] = rng_unit(x->rng);
    }
    outlet_new(x, "signal");
    return x;
}

void gendy1_free(gendy1_object* x) {
    z_dsp_free(&x->ob);
    sysmem_freeptr(x->amplitudes);
    sysmem_freeptr(x->durations);
}

// One vector. The attributes, knum, cps and sample_duration are read once
// per vector.
template <class Sample> void gendy1_loop(gendy1_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const gendy_shape ampshape = gendy_shape_of(attr_long_value(x->ampdist), x->adparam);
    const gendy_shape durshape = gendy_shape_of(attr_long_value(x->durdist), x->ddparam);
    const double ampscale = x->ampscale, durscale = x->durscale;
    const double minfreq = x->minfreq, freqspan = double(x->maxfreq) - double(x->minfreq);
    float* const amplitudes = x->amplitudes;
    float* const durations = x->durations;
    // The generator, the point index and what the breakpoints read of the
    // record, in locals: stores to the points' arrays could otherwise reach
    // them, to the compiler, and every breakpoint would load them again.
    rng_state rng = x->rng;
    int32_t point_index = x->point_index;
    const int32_t points = gendy_active_points(attr_long_value(x->knum), x->cps);
    const double sample_duration = x->sample_duration;
    // The count is at most gendy_max_cps, exact in float: r(f * T) times it
    // rounded once in float is the product in double rounded to float (two
    // floats' product is exact in double).
    const float points_f = float(points);
    // A walk of constant steps (kind 6) folds in a fixed cycle, which the
    // folds' branches predict, at no cost in latency; any other kind's steps
    // fold at random, and take the folds without a branch.
    const bool drift_a = ampshape.kind == 6, drift_d = durshape.kind == 6;
    // The duration step of the next breakpoint depends on its draw alone, the
    // second one from now: it is worked out a breakpoint ahead on a copy of
    // the registers, so that the samples in between overlap it rather than
    // wait for the phase step that it sets; the amplitude's draw before it
    // is kept for that breakpoint.
    rng_state ahead = rng;
    float next_u1 = rng_unit(ahead);
    float next_dd = gendy_draw(durshape, rng_unit(ahead));
    // The walk: one step in amplitude and one in duration for point j.
    gendy_segments(x->segment, out, n, [&](float) {
        const int32_t j = gendy_next_point(point_index, points);
        point_index = j;
        const float u1 = next_u1; // the amplitude's draw first
        rng = ahead;              // then the duration's, of next_dd
        const float dsum = r(double(next_dd) * durscale + double(durations[j]));
        const float d = drift_d ? gendy_fold_duration(dsum) : gendy_fold_duration_flat(dsum);
        durations[j] = d;
        const double f = minfreq + freqspan * double(d);
        const float step = r(f * sample_duration) * points_f;
        const float da = gendy_draw(ampshape, u1);
        const float asum = r(double(da) * ampscale + double(amplitudes[j]));
        const float a = drift_a ? gendy_fold_amplitude(asum) : gendy_fold_amplitude_flat(asum);
        amplitudes[j] = a;
        next_u1 = rng_unit(ahead);
        next_dd = gendy_draw(durshape, rng_unit(ahead));
        return gendy_breakpoint{step, a};
    });
    x->rng = rng;
    x->point_index = point_index;
}

using gendy1_routines =
    source_routines<gendy1_loop<float>, gendy1_loop<double>, gendy_prepare<gendy1_object>>;

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<gendy1_routines, gendy_texts>("vx.gendy1~", gendy1_new,
                                                                gendy1_free, TYPE_LIST);
    class_add_seed(c, gendy_seed<gendy1_object>);
    gendy_declare_distributions<gendy1_object>(c);
    declare_attr(c, "minfreq", ATTR_FIELD(gendy1_object, minfreq, "float32"), &gendy_freq_clip,
                 "5");
    declare_attr(c, "maxfreq", ATTR_FIELD(gendy1_object, maxfreq, "float32"), &gendy_freq_clip,
                 "6");
    gendy_declare_steps<gendy1_object>(c);
    external_class = register_class(c);
}
