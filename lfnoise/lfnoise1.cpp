// vx.lfnoise1~: straight ramps from one random value in [-1, 1) to the next,
// one per period of the frequency.
#include "lfnoise/lfnoise.h"

struct linear_noise_object {
    t_pxobject ob;          // host header
    float freq;             // Hz, from the argument and float messages
    int16_t freq_connected; // nonzero while a signal is connected
    float level;            // the value being output
    float slope;            // added to level after each sample
    float sample_rate;      // Hz
    int32_t counter;        // samples left in the current segment
    rng_state rng;          // the instance's generator
};

namespace {

void* lfnoise1_new(double freq) {
    auto* x = lfnoise_alloc<linear_noise_object>(freq);
    if (!x) return nullptr;
    x->level = rng_bipolar(x->rng); // the first ramp starts here
    x->slope = 0;
    outlet_new(x, "signal");
    return x;
}

// The float and dsp methods are lfnoise_float and lfnoise_dsp.

// Each segment aims at a new draw from the level reached so far, so rounding
// errors do not build up over segments.
t_int* lfnoise1_perform(t_int* w) {
    auto* x = reinterpret_cast<linear_noise_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (object_disabled(x->ob) || n <= 0) return w + 5;
    const float freq = vector_frequency(in, x->freq_connected, x->freq);
    const float sample_rate = x->sample_rate;
    float level = x->level, slope = x->slope;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    x->counter = segment_loop(
        x->counter, out, n,
        [&] {
            const int32_t length = segment_length(sample_rate, freq, 1);
            const float next = rng_bipolar_of(rng_step(s1, s2, s3));
            slope = r((double(next) - double(level)) / double(length));
            return length;
        },
        [&](float* o, int32_t k, int32_t) {
            for (int32_t i = 0; i < k; ++i) {
                o[i] = level;
                level = level + slope;
            }
        });
    x->level = level;
    x->slope = slope;
    x->rng = {s1, s2, s3};
    return w + 5;
}

// The assist method is lfnoise_assist.
constexpr char outlet_text[] = "(signal) lfnoise";

} // namespace

VX_EXPORT int main() {
    lfnoise_main<linear_noise_object, lfnoise1_perform, outlet_text>("vx.lfnoise1~", lfnoise1_new);
    return 0;
}
