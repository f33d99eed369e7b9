// vx.gendy2~: the breakpoint ring of vx.gendy1~ with second-order walks.
// Each point's amplitude and duration walk by steps that walk themselves.
// The amplitude steps are driven by a map of the previous start amplitude
// (fractional part of start * a + c), the duration steps by the generator.
// All four walks are mirrored into their ranges.
#include "gendy/gendy_host.h"
#include "gendy/walks.h"

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace {

struct gendy2_object {
    t_pxobject ob;          // host header
    long ampdist;           // distribution kind of the amplitude steps
    long durdist;           // distribution kind of the duration steps
    float adparam;          // parameter of the amplitude distribution
    float ddparam;          // parameter of the duration distribution
    float minfreq;          // segment frequency in Hz at duration 0
    float maxfreq;          // segment frequency in Hz at duration 1
    float ampscale;         // factor on the amplitude step
    float durscale;         // factor on the duration step
    int32_t cps;            // number of control points, fixed at creation
    long knum;              // points in use; all when outside 1..cps
    float a;                // multiplier of the amplitude map
    float c;                // addend of the amplitude map
    double phase;           // position in the current segment, 0 to 1
    float sample_duration;  // one over the sample rate
    float start_amplitude;  // amplitude at the start of the current segment
    float end_amplitude;    // amplitude at the end of the current segment
    float phase_step;       // increment of phase per sample
    int32_t point_index;    // control point at the end of the current segment
    float* amplitudes;      // cps amplitudes in [-1, 1]
    float* amplitude_steps; // cps amplitude steps in [-1, 1]
    float* durations;       // cps duration values in [0, 1]
    float* duration_steps;  // cps duration steps in [-1, 1]
    rng_state rng;          // the instance's generator
    uint64_t pending_seed;  // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* gendy2_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<gendy2_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    x->sample_duration = r(1.0 / double(sys_getsr()));
    x->phase = 1.0; // the first sample is a breakpoint, which sets phase_step
    x->phase_step = 0.0f;
    x->point_index = 0;
    x->start_amplitude = x->end_amplitude = 0.0f;
    x->cps = gendy_read_cps(x, ac, av);
    x->amplitudes = gendy_new_floats(x->cps);
    x->amplitude_steps = gendy_new_floats(x->cps);
    x->durations = gendy_new_floats(x->cps);
    x->duration_steps = gendy_new_floats(x->cps);
    if (!gendy_arrays_allocated(
            x, x->cps, {x->amplitudes, x->amplitude_steps, x->durations, x->duration_steps}))
        return nullptr;
    x->ampdist = 0;
    x->durdist = 0;
    x->adparam = 1.0f;
    x->ddparam = 1.0f;
    x->minfreq = 440.0f;
    x->maxfreq = 660.0f;
    x->ampscale = 0.5f;
    x->durscale = 0.5f;
    x->knum = 0; // all points
    x->a = 1.17f;
    x->c = 0.31f;
    attr_args_process(x, short(ac), av);
    rng_init(x->rng, uint32_t(std::rand()));
    x->pending_seed = 0;
    for (int32_t i = 0; i < x->cps; ++i) {
        x->amplitudes[i] = 2.0f * rng_unit(x->rng) - 1.0f;
        x->durations[i] = rng_unit(x->rng);
        x->amplitude_steps[i] = 2.0f * rng_unit(x->rng) - 1.0f;
        x->duration_steps[i] = 2.0f * rng_unit(x->rng) - 1.0f;
    }
    outlet_new(x, "signal");
    return x;
}

void gendy2_free(gendy2_object* x) {
    z_dsp_free(&x->ob);
    sysmem_freeptr(x->amplitudes);
    sysmem_freeptr(x->durations);
    sysmem_freeptr(x->amplitude_steps);
    sysmem_freeptr(x->duration_steps);
}

// Uniform value of the amplitude map: |fractional part of start * a + c|.
// A sum that overflows the float range would give NaN, which would spread
// through every point; it is taken as 0 instead.
inline float gendy2_map(float start, float a, float c) {
    const float v = r(double(start) * double(a) + double(c));
    // |fmod(v, 1)|: |v| itself below 1, and exactly |v| - 1 below 2.
    const float av = std::fabs(v);
    const float u = av < 1.0f   ? av
                    : av < 2.0f ? r(double(av) - 1.0)
                                : std::fabs(r(std::fmod(double(v), 1.0)));
    return u < 1.0f ? u : 0.0f;
}

// One vector. The attributes are read once per vector, but for a and c;
// those, knum, cps and sample_duration at each breakpoint. The generator
// registers stay in the instance.
template <class Sample> void gendy2_loop(gendy2_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const gendy_shape ampshape = gendy_shape_of(attr_long_value(x->ampdist), x->adparam);
    const gendy_shape durshape = gendy_shape_of(attr_long_value(x->durdist), x->ddparam);
    const double ampscale = x->ampscale, durscale = x->durscale;
    const double minfreq = x->minfreq, freqspan = double(x->maxfreq) - double(x->minfreq);
    double phase = x->phase;
    float start = x->start_amplitude, end = x->end_amplitude, step = x->phase_step;
    // The duration step of the next breakpoint depends on its draw alone, the
    // next one: it is worked out a breakpoint ahead on a copy of the
    // registers, so that the samples in between overlap it rather than wait
    // for the phase step that it sets.
    rng_state ahead = x->rng;
    float next_dd = gendy_draw(durshape, rng_unit(ahead));
    for (int32_t i = 0; i < n; ++i) {
        if (phase >= 1.0) { // breakpoint: point j, where the next segment ends, walks
            phase -= 1.0;
            const int32_t points = gendy_active_points(attr_long_value(x->knum), x->cps);
            const float ua = gendy2_map(start, x->a, x->c); // start of the finished segment
            const int32_t j = gendy_next_point(x->point_index, points);
            x->point_index = j;
            x->rng = ahead; // the duration draw, of next_dd
            const float sd =
                gendy_mirror(-1.0f, 1.0f, r(double(next_dd) + double(x->duration_steps[j])));
            x->duration_steps[j] = sd;
            const float d =
                gendy_mirror(0.0f, 1.0f, r(double(sd) * durscale + double(x->durations[j])));
            x->durations[j] = d;
            const double f = minfreq + freqspan * double(d);
            step = r(double(r(f * double(x->sample_duration))) * double(points));
            const float da = gendy_draw(ampshape, ua);
            const float sa =
                gendy_mirror(-1.0f, 1.0f, r(double(da) + double(x->amplitude_steps[j])));
            x->amplitude_steps[j] = sa;
            const float a =
                gendy_mirror(-1.0f, 1.0f, r(double(sa) * ampscale + double(x->amplitudes[j])));
            x->amplitudes[j] = a;
            start = end;
            end = a;
            next_dd = gendy_draw(durshape, rng_unit(ahead));
        }
        out[i] = Sample(gendy_line_sample(phase, start, end));
        phase += double(step);
    }
    // A phase step beyond the float range makes the phase infinite, and every
    // sample from then on NaN or infinite: the ring restarts its segment as at
    // creation, with a breakpoint at the next sample.
    x->phase = std::isfinite(phase) ? phase : 1.0;
    x->start_amplitude = start;
    x->end_amplitude = end;
    x->phase_step = step;
}

t_int* gendy2_perform(t_int* w) {
    auto* x = reinterpret_cast<gendy2_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const auto n = int32_t(w[3]);
    if (!object_disabled(x->ob)) gendy2_loop(x, out, n);
    return w + 4;
}

void gendy2_perform64(t_object* ob, t_object*, double**, long, double** outs, long,
                      long sampleframes, long, void*) {
    auto* x = reinterpret_cast<gendy2_object*>(ob);
    if (!object_disabled(x->ob)) gendy2_loop(x, outs[0], int32_t(sampleframes));
}

// The sample duration follows the chain's rate, which differs from the
// host's inside a resampled subpatch.
void gendy2_dsp(gendy2_object* x, t_signal** sp, short*) {
    x->sample_duration = r(1.0 / double(sp[0]->s_sr));
    dsp_add_words(gendy2_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void gendy2_dsp64(gendy2_object* x, t_object* dsp64, short*, double samplerate, long, long) {
    x->sample_duration = r(1.0 / double(r(samplerate)));
    dsp_add64_routine(dsp64, x, gendy2_perform64);
}

// Restarts the generator with seed n at the next vector; the walks carry on.
void gendy2_seed(gendy2_object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

void gendy2_assist(gendy2_object*, void*, long kind, long, char* s) {
    gendy_assist_write(kind, s);
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.gendy2~", as_method(gendy2_new), as_method(gendy2_free),
                           long(sizeof(gendy2_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(gendy2_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy2_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy2_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(gendy2_seed), "seed", TYPE_LONG, TYPE_END);
    declare_attr(c, "ampdist", ATTR_FIELD(gendy2_object, ampdist, "long"), &gendy_kind_clip, "1");
    declare_attr(c, "durdist", ATTR_FIELD(gendy2_object, durdist, "long"), &gendy_kind_clip, "2");
    declare_attr(c, "adparam", ATTR_FIELD(gendy2_object, adparam, "float32"), nullptr, "3");
    declare_attr(c, "ddparam", ATTR_FIELD(gendy2_object, ddparam, "float32"), nullptr, "4");
    declare_attr(c, "minfreq", ATTR_FIELD(gendy2_object, minfreq, "float32"), &gendy_freq_clip, "5");
    declare_attr(c, "maxfreq", ATTR_FIELD(gendy2_object, maxfreq, "float32"), &gendy_freq_clip, "6");
    declare_attr(c, "ampscale", ATTR_FIELD(gendy2_object, ampscale, "float32"), &gendy_scale_clip,
                 "7");
    declare_attr(c, "durscale", ATTR_FIELD(gendy2_object, durscale, "float32"), &gendy_scale_clip,
                 "8");
    declare_attr(c, "knum", ATTR_FIELD(gendy2_object, knum, "long"), nullptr, "9");
    declare_attr(c, "a", ATTR_FIELD(gendy2_object, a, "float32"), nullptr, "10");
    declare_attr(c, "c", ATTR_FIELD(gendy2_object, c, "float32"), nullptr, "11");
    external_class = register_class(c);
}
