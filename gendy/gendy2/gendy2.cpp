// vx.gendy2~: the breakpoint ring of vx.gendy1~ with second-order walks.
// Each point's amplitude and duration walk by steps that walk themselves.
// The amplitude steps are driven by a map of the previous start amplitude
// (fractional part of start * a + c), the duration steps by the generator.
#include "gendy/gendy2/gendy2_object.h"
#include "gendy/gendy.h"
#include "gendy/gendy_walks.h"

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cmath>
#include <cstdlib>

namespace {

t_class* external_class = nullptr; // set once by main

void* gendy2_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<gendy2_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    gendy_setup(x, ac, av);
    x->point_index = 0;
    x->amplitudes = gendy_new_array<float>(x->cps);
    x->amplitude_steps = gendy_new_array<float>(x->cps);
    x->durations = gendy_new_array<float>(x->cps);
    x->duration_steps = gendy_new_array<float>(x->cps);
    if (!gendy_arrays_allocated(x, x->cps, x->amplitudes, x->amplitude_steps, x->durations,
                                x->duration_steps))
        return nullptr;
    gendy_set_default_attrs(x);
    x->minfreq = 440.0f;
    x->maxfreq = 660.0f;
    x->a = 1.17f;
    x->c = 0.31f;
    attr_args_process(x, short(ac), av);
    rng_init(x->rng, uint32_t(std::rand()));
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

// The dsp method is gendy_dsp.

// Uniform value of the amplitude map: |fractional part of start * a + c|.
// A sum that overflows the float range would give NaN, which would spread
// through every point; it is taken as 0 instead.
inline float gendy2_map(float start, float a, float c) {
    const float v = r(double(start) * double(a) + double(c));
    const float u = std::fabs(r(std::fmod(double(v), 1.0)));
    return u < 1.0f ? u : 0.0f;
}

// One breakpoint: point j's amplitude step walks by a draw at the map of
// the finished segment's start (a and c read now), its duration step by a
// draw of the generator; each point then walks by its step. All four are
// mirrored into their ranges.
inline gendy_point gendy2_walk(gendy2_object* x, const gendy_walk_attrs& attrs, int32_t j,
                               float start) {
    const float ua = gendy2_map(start, x->a, x->c);
    const float sa = gendy_mirror(-1.0f, 1.0f,
                                  r(double(gendy_distribution(attrs.ampdist, attrs.adparam, ua)) +
                                    double(x->amplitude_steps[j])));
    x->amplitude_steps[j] = sa;
    const float a =
        gendy_mirror(-1.0f, 1.0f, r(double(sa) * attrs.ampscale + double(x->amplitudes[j])));
    x->amplitudes[j] = a;
    const float dd = gendy_distribution(attrs.durdist, attrs.ddparam, rng_unit(x->rng));
    const float sd = gendy_mirror(-1.0f, 1.0f, r(double(dd) + double(x->duration_steps[j])));
    x->duration_steps[j] = sd;
    const float d =
        gendy_mirror(0.0f, 1.0f, r(double(sd) * attrs.durscale + double(x->durations[j])));
    x->durations[j] = d;
    return {a, d};
}

t_int* gendy2_perform(t_int* w) {
    return gendy_ring_perform<gendy2_object, gendy2_walk>(w);
}

// The assist method is gendy_assist.

} // namespace

VX_EXPORT int main() {
    t_class* c = class_new("vx.gendy2~", as_method(gendy2_new), as_method(gendy2_free),
                           long(sizeof(gendy2_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(gendy_dsp<gendy2_object, gendy2_perform>), "dsp", TYPE_PRIVATE,
                    TYPE_END);
    class_addmethod(c, as_method(gendy_assist), "assist", TYPE_PRIVATE, TYPE_END);
    gendy_declare_distribution_attrs<gendy2_object>(c);
    declare_attr(c, "minfreq", "float32", offsetof(gendy2_object, minfreq), &gendy_freq_clip, "5");
    declare_attr(c, "maxfreq", "float32", offsetof(gendy2_object, maxfreq), &gendy_freq_clip, "6");
    gendy_declare_scale_attrs<gendy2_object>(c);
    declare_attr(c, "a", "float32", offsetof(gendy2_object, a), nullptr, "10");
    declare_attr(c, "c", "float32", offsetof(gendy2_object, c), nullptr, "11");
    external_class = register_class(c);
    return 0;
}
