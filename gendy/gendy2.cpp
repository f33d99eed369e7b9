// vx.gendy2~: the breakpoint ring of vx.gendy1~ with second-order walks.
// Each point's amplitude and duration walk by steps that walk themselves.
// The amplitude steps are driven by a map of the previous start amplitude
// (fractional part of start * a + c), the duration steps by the generator.
// All four walks are mirrored into their ranges.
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
    gendy_segment segment;  // the current segment: phase, amplitudes, phase step
    float sample_duration;  // one over the sample rate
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
    auto* x = new_signal_object<gendy2_object>(external_class, 0);
    if (!x) return nullptr;
    x->sample_duration = r(1.0 / double(sys_getsr()));
    // The first sample is a breakpoint, which sets the phase step.
    x->segment = {1.0, 0.0f, 0.0f, 0.0f};
    x->point_index = 0;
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
    // The duration step of the next breakpoint depends on its draw alone, the
    // next one: it is worked out a breakpoint ahead on a copy of the
    // registers, so that the samples in between overlap it rather than wait
    // for the phase step that it sets.
    rng_state ahead = x->rng;
    float next_dd = gendy_draw(durshape, rng_unit(ahead));
    // The walk: point j's steps walk, and the point by its steps; the
    // amplitude step's draw is the map of the finished segment's start.
    gendy_segments(x->segment, out, n, [&](float start) {
        const int32_t points = gendy_active_points(attr_long_value(x->knum), x->cps);
        const float ua = gendy2_map(start, x->a, x->c);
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
        const float step = r(double(r(f * double(x->sample_duration))) * double(points));
        const float da = gendy_draw(ampshape, ua);
        const float sa = gendy_mirror(-1.0f, 1.0f, r(double(da) + double(x->amplitude_steps[j])));
        x->amplitude_steps[j] = sa;
        const float a =
            gendy_mirror(-1.0f, 1.0f, r(double(sa) * ampscale + double(x->amplitudes[j])));
        x->amplitudes[j] = a;
        next_dd = gendy_draw(durshape, rng_unit(ahead));
        return gendy_breakpoint{step, a};
    });
}

using gendy2_routines =
    source_routines<gendy2_loop<float>, gendy2_loop<double>, gendy_prepare<gendy2_object>>;

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<gendy2_routines, gendy_texts>("vx.gendy2~", gendy2_new,
                                                                gendy2_free, TYPE_LIST);
    class_add_seed(c, gendy_seed<gendy2_object>);
    gendy_declare_distributions<gendy2_object>(c);
    declare_attr(c, "minfreq", ATTR_FIELD(gendy2_object, minfreq, "float32"), &gendy_freq_clip,
                 "5");
    declare_attr(c, "maxfreq", ATTR_FIELD(gendy2_object, maxfreq, "float32"), &gendy_freq_clip,
                 "6");
    gendy_declare_steps<gendy2_object>(c);
    declare_attr(c, "a", ATTR_FIELD(gendy2_object, a, "float32"), nullptr, "10");
    declare_attr(c, "c", ATTR_FIELD(gendy2_object, c, "float32"), nullptr, "11");
    external_class = register_class(c);
}
