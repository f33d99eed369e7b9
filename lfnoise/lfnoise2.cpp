// vx.lfnoise2~: a smooth random curve. Each segment is a parabola from the
// midpoint of the last two draws to the midpoint of the next pair, starting
// with the slope the previous segment ended with; segments last at least two
// samples.
#include "lfnoise/lfnoise.h"

struct quadratic_noise_object {
    t_pxobject ob;          // host header
    float freq;             // Hz, from the argument and float messages
    int16_t freq_connected; // nonzero while a signal is connected
    float level;            // the value being output
    float slope;            // added to level after each sample
    float curve;            // added to slope after each sample
    float next_value;       // the latest draw
    float next_midpoint;    // where the current segment ends
    float sample_rate;      // Hz
    int32_t counter;        // samples left in the current segment
    rng_state rng;          // the instance's generator
};

namespace {

void* lfnoise2_new(double freq) {
    auto* x = lfnoise_alloc<quadratic_noise_object>(freq);
    if (!x) return nullptr;
    x->slope = 0;
    x->level = 0;
    x->curve = 0; // set by the first segment start before it is used
    // The value before the first draw counts as 0.
    x->next_value = rng_bipolar(x->rng);
    x->next_midpoint = r(double(x->next_value) * 0.5);
    outlet_new(x, "signal");
    return x;
}

// The float and dsp methods are lfnoise_float and lfnoise_dsp.

// A segment starts exactly at the midpoint it was aimed at, dropping the
// rounding error accumulated on the way; its curve brings level to the next
// midpoint after L samples from the slope carried over.
t_int* lfnoise2_perform(t_int* w) {
    auto* x = reinterpret_cast<quadratic_noise_object*>(w[1]);
    const auto* in = reinterpret_cast<const float*>(w[2]);
    auto* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (object_disabled(x->ob) || n <= 0) return w + 5;
    const float freq = vector_frequency(in, x->freq_connected, x->freq);
    const float sample_rate = x->sample_rate;
    float level = x->level, slope = x->slope, curve = x->curve;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    x->counter = segment_loop(
        x->counter, out, n,
        [&] {
            const float value = x->next_value;
            x->next_value = rng_bipolar_of(rng_step(s1, s2, s3));
            level = x->next_midpoint;
            x->next_midpoint = r((double(x->next_value) + double(value)) * 0.5);
            const int32_t length = segment_length(sample_rate, freq, 2);
            const double l = double(float(length));
            curve = r(2.0 * ((double(x->next_midpoint) - double(level)) - l * double(slope)) /
                      (l * l + l));
            return length;
        },
        [&](float* o, int32_t k, int32_t) {
            for (int32_t i = 0; i < k; ++i) {
                o[i] = level;
                slope = slope + curve;
                level = level + slope;
            }
        });
    x->level = level;
    x->slope = slope;
    x->curve = curve;
    x->rng = {s1, s2, s3};
    return w + 5;
}

// The assist method is lfnoise_assist.
constexpr char outlet_text[] = "(signal) lfnoise";

} // namespace

VX_EXPORT int main() {
    lfnoise_main<quadratic_noise_object, lfnoise2_perform, outlet_text>("vx.lfnoise2~",
                                                                        lfnoise2_new);
    return 0;
}
