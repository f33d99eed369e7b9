// vx.gendy1~: a ring of control points joined by straight segments. At each
// breakpoint the point reached takes one random step in amplitude and one in
// duration; the duration sets the next segment's frequency between minfreq
// and maxfreq.
#include "gendy/gendy1/gendy1_object.h"
#include "gendy/gendy.h"
#include "gendy/gendy_walks.h"

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cstdlib>

namespace {

t_class* external_class = nullptr; // set once by main

void* gendy1_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<gendy1_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    gendy_setup(x, ac, av);
    x->point_index = 0;
    x->amplitudes = gendy_new_array<float>(x->cps);
    x->durations = gendy_new_array<float>(x->cps);
    if (!gendy_arrays_allocated(x, x->cps, x->amplitudes, x->durations)) return nullptr;
    gendy_set_default_attrs(x);
    x->minfreq = 440.0f;
    x->maxfreq = 660.0f;
    attr_args_process(x, short(ac), av);
    rng_init(x->rng, uint32_t(std::rand()));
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

// The dsp method is gendy_dsp.

// One breakpoint: one step of point j's amplitude, then one of its duration,
// each folded back into its range.
inline gendy_point gendy1_walk(gendy1_object* x, const gendy_walk_attrs& attrs, int32_t j, float) {
    const float da = gendy_distribution(attrs.ampdist, attrs.adparam, rng_unit(x->rng));
    const float a = gendy_fold_amplitude(r(double(da) * attrs.ampscale + double(x->amplitudes[j])));
    x->amplitudes[j] = a;
    const float dd = gendy_distribution(attrs.durdist, attrs.ddparam, rng_unit(x->rng));
    const float d = gendy_fold_duration(r(double(dd) * attrs.durscale + double(x->durations[j])));
    x->durations[j] = d;
    return {a, d};
}

t_int* gendy1_perform(t_int* w) {
    return gendy_ring_perform<gendy1_object, gendy1_walk>(w);
}

// The assist method is gendy_assist.

} // namespace

VX_EXPORT int main() {
    t_class* c = class_new("vx.gendy1~", as_method(gendy1_new), as_method(gendy1_free),
                           long(sizeof(gendy1_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(gendy_dsp<gendy1_object, gendy1_perform>), "dsp", TYPE_PRIVATE,
                    TYPE_END);
    class_addmethod(c, as_method(gendy_assist), "assist", TYPE_PRIVATE, TYPE_END);
    gendy_declare_distribution_attrs<gendy1_object>(c);
    declare_attr(c, "minfreq", "float32", offsetof(gendy1_object, minfreq), &gendy_freq_clip, "5");
    declare_attr(c, "maxfreq", "float32", offsetof(gendy1_object, maxfreq), &gendy_freq_clip, "6");
    gendy_declare_scale_attrs<gendy1_object>(c);
    external_class = register_class(c);
    return 0;
}
