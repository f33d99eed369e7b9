// vx.brownnoise~: a random walk of small uniform steps, reflected back into
// [-1, 1] whenever it passes either bound.
#include "noise/colours.h"
#include "noise/noise_host.h"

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
constexpr assist_texts brownnoise_texts{"(signal) Brown Noise", {"Ignore this inlet"}};

void* brownnoise_new(t_symbol*, long, t_atom*) {
    auto* x = noise_instance_new<brown_noise_object>(external_class);
    if (!x) return nullptr;
    x->level = rng_bipolar(x->rng);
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

using brownnoise_routines = source_routines<brownnoise_loop<float>, brownnoise_loop<double>>;

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    // seed restarts the generator at the next vector; the walk goes on from its level.
    external_class = noise_class_register<brownnoise_routines, brownnoise_texts>(
        "vx.brownnoise~", brownnoise_new, TYPE_LIST);
}
