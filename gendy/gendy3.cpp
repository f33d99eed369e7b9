// vx.gendy3~: a breakpoint waveform of fixed pitch. Once per cycle every
// active control point takes its random steps; the durations, divided by
// their sum, become fractions of one period of freq. Points whose fraction
// is shorter than a sample are left out of that cycle. Point 0 stays at 0.
#include "gendy/gendy_host.h"
#include "gendy/walks.h"

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cstddef>
#include <cstdlib>

namespace {

struct gendy3_object {
    t_pxobject ob;           // host header
    long ampdist;            // distribution kind of the amplitude steps
    long durdist;            // distribution kind of the duration steps
    float adparam;           // parameter of the amplitude distribution
    float ddparam;           // parameter of the duration distribution
    float freq;              // cycle frequency in Hz
    float ampscale;          // factor on the amplitude step
    float durscale;          // factor on the duration step
    int32_t cps;             // number of control points, fixed at creation
    long knum;               // points in use; all when outside 1..cps
    double phase;            // position in the current cycle, 0 to 1
    double segment_end;      // phase at which the current segment ends
    double segment_start;    // phase at which the current segment began
    float phase_step;        // increment of phase per sample
    float sample_duration;   // one over the sample rate
    float start_amplitude;   // amplitude at the start of the current segment
    float end_amplitude;     // amplitude at the end of the current segment
    float segment_slope;     // whole-number interpolation factor per unit of phase
    int32_t segment_index;   // current segment in the cycle lists
    float* amplitudes;       // cps amplitudes in [-1, 1]; entry 0 stays 0
    float* durations;        // cps duration values in [0.01, 1] once walked
    double* cycle_durations; // cps + 1: admitted points' cycle fractions, then 2.0
    float* cycle_amplitudes; // cps + 1: admitted points' amplitudes, then 0
    rng_state rng;           // the instance's generator
    uint64_t pending_seed;   // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* gendy3_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<gendy3_object>(external_class, 0);
    if (!x) return nullptr;
    x->sample_duration = r(1.0 / double(sys_getsr()));
    x->phase = 1.0; // the first sample rebuilds the cycle, which sets phase_step
    x->phase_step = 0.0f;
    x->segment_start = x->segment_end = 0.0;
    x->start_amplitude = x->end_amplitude = 0.0f;
    x->segment_slope = 1.0f;
    x->segment_index = 0;
    x->cps = gendy_read_cps(x, ac, av);
    x->amplitudes = gendy_new_floats(x->cps);
    x->durations = gendy_new_floats(x->cps);
    x->cycle_amplitudes = gendy_new_floats(x->cps + 1);
    x->cycle_durations = gendy_new_doubles(x->cps + 1);
    if (!gendy_arrays_allocated(
            x, x->cps, {x->amplitudes, x->durations, x->cycle_amplitudes, x->cycle_durations}))
        return nullptr;
    x->ampdist = 0;
    x->durdist = 0;
    x->adparam = 1.0f;
    x->ddparam = 1.0f;
    x->freq = 440.0f;
    x->ampscale = 0.5f;
    x->durscale = 0.5f;
    x->knum = 0; // all points
    attr_args_process(x, short(ac), av);
    rng_init(x->rng, uint32_t(std::rand()));
    x->pending_seed = 0;
    for (int32_t i = 0; i < x->cps; ++i) {
        x->amplitudes[i] = 2.0f * rng_unit(x->rng) - 1.0f;
        x->durations[i] = rng_unit(x->rng);
        x->cycle_amplitudes[i] = 2.0f * rng_unit(x->rng) - 1.0f;
        x->cycle_durations[i] = 1.0;
    }
    x->amplitudes[0] = 0.0f;
    outlet_new(x, "signal");
    return x;
}

void gendy3_free(gendy3_object* x) {
    z_dsp_free(&x->ob);
    sysmem_freeptr(x->amplitudes);
    sysmem_freeptr(x->durations);
    sysmem_freeptr(x->cycle_amplitudes);
    sysmem_freeptr(x->cycle_durations);
}

// The attributes of the walks, read once per vector.
struct gendy3_walk_attrs {
    gendy_shape ampshape, durshape; // distributions of the steps
    double ampscale, durscale;      // step factors
};

// Walks every active point once and refills the cycle lists with the points
// whose share of the cycle is at least one sample. Returns the phase step.
float gendy3_rebuild(gendy3_object* x, const gendy3_walk_attrs& attrs, float freq) {
    const int32_t points = gendy_active_points(attr_long_value(x->knum), x->cps);
    float* amplitudes = x->amplitudes;
    float* durations = x->durations;
    float sum = 0.0f;
    for (int32_t k = 0; k < points; ++k) {
        if (k > 0) { // point 0 keeps its amplitude of 0
            const float da = gendy_draw(attrs.ampshape, rng_unit(x->rng));
            amplitudes[k] =
                gendy_mirror(-1.0f, 1.0f, r(double(da) * attrs.ampscale + double(amplitudes[k])));
        }
        const float dd = gendy_draw(attrs.durshape, rng_unit(x->rng));
        durations[k] =
            gendy_mirror(0.01f, 1.0f, r(double(dd) * attrs.durscale + double(durations[k])));
        sum = r(double(sum) + double(durations[k]));
    }
    const float scale = r(1.0 / double(sum));
    const float sample_duration = x->sample_duration;
    int32_t admitted = 0;
    for (int32_t k = 0; k < points; ++k) {
        const float nd = r(double(durations[k]) * double(scale));
        if (nd >= sample_duration) {
            x->cycle_amplitudes[admitted] = amplitudes[k];
            x->cycle_durations[admitted] = nd;
            ++admitted;
        }
    }
    // The closing entry, a long hold at 0. The entry after it is the closing
    // segment's end amplitude, of zero weight; it is 0, and lies past the
    // lists when every point is admitted.
    x->cycle_amplitudes[admitted] = 0.0f;
    x->cycle_durations[admitted] = 2.0;
    if (admitted < x->cps) x->cycle_amplitudes[admitted + 1] = 0.0f;
    return r(double(sample_duration) * double(freq));
}

// One vector. The attributes are read once per vector; knum, cps and
// sample_duration at each rebuild. The generator registers stay in the
// instance.
template <class Sample> void gendy3_loop(gendy3_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const gendy3_walk_attrs attrs = {gendy_shape_of(attr_long_value(x->ampdist), x->adparam),
                                     gendy_shape_of(attr_long_value(x->durdist), x->ddparam),
                                     x->ampscale, x->durscale};
    const float freq = x->freq;
    double phase = x->phase, segment_start = x->segment_start, segment_end = x->segment_end;
    float start = x->start_amplitude, end = x->end_amplitude, step = x->phase_step;
    int32_t segment = x->segment_index;
    int32_t slope = int32_t(x->segment_slope);
    for (int32_t i = 0; i < n; ++i) {
        if (phase >= 1.0) {
            phase -= 1.0;
            step = gendy3_rebuild(x, attrs, freq);
            segment = -1;
            segment_end = 0.0;
            end = x->cycle_amplitudes[0];
        }
        if (segment_end <= phase) { // next segment of the cycle lists
            start = end;
            x->segment_index = ++segment;
            segment_start = segment_end;
            segment_end += x->cycle_durations[segment];
            end = segment < x->cps ? x->cycle_amplitudes[segment + 1] : 0.0f;
            slope = int32_t(1.0 / (segment_end - segment_start));
        }
        const float t = r((phase - segment_start) * double(slope));
        out[i] = Sample(
            gendy_finite_or_zero(r((1.0 - double(t)) * double(start) + double(t) * double(end))));
        phase += double(step);
    }
    x->phase = phase;
    x->phase_step = step;
    x->segment_slope = float(slope);
    x->start_amplitude = start;
    x->end_amplitude = end;
    x->segment_start = segment_start;
    x->segment_end = segment_end;
}

using gendy3_routines =
    source_routines<gendy3_loop<float>, gendy3_loop<double>, gendy_prepare<gendy3_object>>;

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<gendy3_routines, gendy_texts>("vx.gendy3~", gendy3_new,
                                                                gendy3_free, TYPE_LIST);
    class_add_seed(c, gendy_seed<gendy3_object>);
    gendy_declare_distributions<gendy3_object>(c);
    declare_attr(c, "freq", ATTR_FIELD(gendy3_object, freq, "float32"), &gendy_freq_clip, "5");
    gendy_declare_steps<gendy3_object>(c);
    external_class = register_class(c);
}
