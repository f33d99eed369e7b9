// vx.gendy1~: a ring of control points joined by straight segments. At each
// breakpoint the point reached takes one random step in amplitude and one in
// duration, each folded back into its range; the duration sets the next
// segment's frequency between minfreq and maxfreq.
#include "gendy/gendy_host.h"
#include "gendy/walks.h"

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
    double phase;          // position in the current segment, 0 to 1
    float sample_duration; // one over the sample rate
    float start_amplitude; // amplitude at the start of the current segment
    float end_amplitude;   // amplitude at the end of the current segment
    float phase_step;      // increment of phase per sample
    int32_t point_index;   // control point at the end of the current segment
    float* amplitudes;     // cps amplitudes in [-1, 1]
    float* durations;      // cps duration values in [0, 1]
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* gendy1_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<gendy1_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    x->sample_duration = r(1.0 / double(sys_getsr()));
    x->phase = 1.0; // the first sample is a breakpoint, which sets phase_step
    x->phase_step = 0.0f;
    x->point_index = 0;
    x->start_amplitude = x->end_amplitude = 0.0f;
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

// One vector. The attributes are read once per vector; knum, cps and
// sample_duration at each breakpoint. The point index and the generator
// registers stay in the instance: breakpoints alone touch them, so a short
// vector without one copies nothing. The samples go in blocks (walks.h),
// each from the sample after a breakpoint to the next one, so that the
// length of a segment decides no branch: a block writes all its lanes and
// the next one starts where the breakpoint falls, over the lanes past it.
// The samples after the last full block go one at a time, so that nothing
// is written past n and short vectors cost no more than their samples.
template <class Sample> void gendy1_loop(gendy1_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const gendy_shape ampshape = gendy_shape_of(attr_long_value(x->ampdist), x->adparam);
    const gendy_shape durshape = gendy_shape_of(attr_long_value(x->durdist), x->ddparam);
    const double ampscale = x->ampscale, durscale = x->durscale;
    const double minfreq = x->minfreq, freqspan = double(x->maxfreq) - double(x->minfreq);
    float* const amplitudes = x->amplitudes;
    float* const durations = x->durations;
    double phase = x->phase;
    float start = x->start_amplitude, end = x->end_amplitude, step = x->phase_step;
    // The duration step of the next breakpoint depends on its draw alone, the
    // second one from now: it is worked out a breakpoint ahead on a copy of
    // the registers, so that the samples in between overlap it rather than
    // wait for the phase step that it sets.
    rng_state ahead = x->rng;
    rng_next(ahead);
    float next_dd = gendy_draw(durshape, rng_unit(ahead));
    int32_t i = 0;
    while (i < n) {
        // Sample i, its phase not yet checked: the first of the vector, one
        // where a block found a breakpoint, or one after a full block.
        if (phase >= 1.0) { // breakpoint: point j, where the next segment ends, walks
            phase -= 1.0;
            const int32_t points = gendy_active_points(attr_long_value(x->knum), x->cps);
            const int32_t j = gendy_next_point(x->point_index, points);
            x->point_index = j;
            const float u1 = rng_unit(x->rng); // amplitude draw first
            x->rng = ahead;                    // then the duration draw, of next_dd
            const float d =
                gendy_fold_duration(r(double(next_dd) * durscale + double(durations[j])));
            durations[j] = d;
            const double f = minfreq + freqspan * double(d);
            step = r(double(r(f * double(x->sample_duration))) * double(points));
            const float da = gendy_draw(ampshape, u1);
            const float a = gendy_fold_amplitude(r(double(da) * ampscale + double(amplitudes[j])));
            amplitudes[j] = a;
            start = end;
            end = a;
            rng_next(ahead);
            next_dd = gendy_draw(durshape, rng_unit(ahead));
        }
        if (n - i >= gendy_block_lanes) {
            gendy_block block;
            const int32_t k = gendy_block_phases(block, phase, step);
            gendy_block_samples(block, start, end, out + i);
            i += k;
            phase = block.p[k];
        } else { // the last few samples, one at a time
            out[i++] = Sample(gendy_line_sample(phase, start, end));
            phase += double(step);
        }
    }
    // A phase step beyond the float range makes the phase infinite, and every
    // sample from then on NaN or infinite: the ring restarts its segment as at
    // creation, with a breakpoint at the next sample.
    x->phase = std::isfinite(phase) ? phase : 1.0;
    x->start_amplitude = start;
    x->end_amplitude = end;
    x->phase_step = step;
}

t_int* gendy1_perform(t_int* w) {
    auto* x = reinterpret_cast<gendy1_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const auto n = int32_t(w[3]);
    if (!object_disabled(x->ob)) gendy1_loop(x, out, n);
    return w + 4;
}

void gendy1_perform64(t_object* ob, t_object*, double**, long, double** outs, long,
                      long sampleframes, long, void*) {
    auto* x = reinterpret_cast<gendy1_object*>(ob);
    if (!object_disabled(x->ob)) gendy1_loop(x, outs[0], int32_t(sampleframes));
}

// The sample duration follows the chain's rate, which differs from the
// host's inside a resampled subpatch.
void gendy1_dsp(gendy1_object* x, t_signal** sp, short*) {
    x->sample_duration = r(1.0 / double(sp[0]->s_sr));
    dsp_add_words(gendy1_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void gendy1_dsp64(gendy1_object* x, t_object* dsp64, short*, double samplerate, long, long) {
    x->sample_duration = r(1.0 / double(r(samplerate)));
    dsp_add64_routine(dsp64, x, gendy1_perform64);
}

// Restarts the generator with seed n at the next vector; the walks carry on.
void gendy1_seed(gendy1_object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

void gendy1_assist(gendy1_object*, void*, long kind, long, char* s) {
    gendy_assist_write(kind, s);
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.gendy1~", as_method(gendy1_new), as_method(gendy1_free),
                           long(sizeof(gendy1_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(gendy1_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy1_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy1_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy1_seed), "seed", TYPE_LONG, TYPE_END);
    declare_attr(c, "ampdist", ATTR_FIELD(gendy1_object, ampdist, "long"), &gendy_kind_clip, "1");
    declare_attr(c, "durdist", ATTR_FIELD(gendy1_object, durdist, "long"), &gendy_kind_clip, "2");
    declare_attr(c, "adparam", ATTR_FIELD(gendy1_object, adparam, "float32"), nullptr, "3");
    declare_attr(c, "ddparam", ATTR_FIELD(gendy1_object, ddparam, "float32"), nullptr, "4");
    declare_attr(c, "minfreq", ATTR_FIELD(gendy1_object, minfreq, "float32"), &gendy_freq_clip, "5");
    declare_attr(c, "maxfreq", ATTR_FIELD(gendy1_object, maxfreq, "float32"), &gendy_freq_clip, "6");
    declare_attr(c, "ampscale", ATTR_FIELD(gendy1_object, ampscale, "float32"), &gendy_scale_clip,
                 "7");
    declare_attr(c, "durscale", ATTR_FIELD(gendy1_object, durscale, "float32"), &gendy_scale_clip,
                 "8");
    declare_attr(c, "knum", ATTR_FIELD(gendy1_object, knum, "long"), nullptr, "9");
    external_class = register_class(c);
}
