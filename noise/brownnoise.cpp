// vx.brownnoise~: a random walk of small uniform steps, reflected back into
// [-1, 1] whenever it passes either bound.
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"
#include "noise/colours.h"

#include <algorithm>
#include <bit>

namespace {

struct brown_noise_object {
    t_pxobject ob;         // host header
    float level;           // the walk's value, also the last sample written
    rng_state rng;         // the instance's generator
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* brownnoise_new(t_symbol*, long, t_atom*) {
    auto* x = new_signal_object<brown_noise_object>(external_class, 0);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->level = rng_bipolar(x->rng);
    x->pending_seed = 0;
    return x;
}

// The steps are drawn ready-made (a chunk at a time for doubles); the walk
// runs through them in order.
template <class Sample> void brownnoise_loop(brown_noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    float level = x->level;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    if constexpr (sizeof(Sample) == sizeof(uint32_t)) {
        // Floats: the steps are drawn into the output and walked in place.
        auto* steps = reinterpret_cast<uint32_t*>(out);
        rng_draw<brown_step_bits>(s1, s2, s3, steps, n);
        for (int32_t i = 0; i < n; ++i) {
            level = brown_walk(level, std::bit_cast<float>(steps[i]));
            out[i] = Sample(level);
        }
    } else {
        uint32_t steps[rng_block_max];
        for (int32_t done = 0; done < n; done += rng_block_max) {
            const int32_t k = std::min(n - done, rng_block_max);
            rng_draw<brown_step_bits>(s1, s2, s3, steps, k);
            for (int32_t i = 0; i < k; ++i) {
                level = brown_walk(level, std::bit_cast<float>(steps[i]));
                out[done + i] = Sample(level);
            }
        }
    }
    x->level = level;
    x->rng = {s1, s2, s3};
}

using brownnoise_routines =
    dsp_routines<dsp_layout{}, brownnoise_loop<float>, brownnoise_loop<double>>;

void brownnoise_assist(brown_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Brown Noise");
}

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    t_class* c = signal_class_new<brownnoise_routines>("vx.brownnoise~", brownnoise_new, z_dsp_free,
                                                       brownnoise_assist, TYPE_LIST);
    class_addmethod(c, as_method(brownnoise_routines::dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    // seed restarts the generator at the next vector; the walk goes on from its level.
    class_addmethod(c, as_method(seed_message<brown_noise_object>), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
