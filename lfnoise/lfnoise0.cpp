// vx.lfnoise0~: a random value, uniform in [-1, 1), held for one period of
// the frequency and then replaced.
#include "lfnoise/step_noise.h"

namespace {
void lfnoise0_assist(step_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? lfnoise_inlet_text : "(signal) lfnoise");
}
} // namespace

VX_EXPORT int main() {
    lfnoise_main<step_noise_object>(
        "vx.lfnoise0~", step_noise_new,
        lfnoise_dsp<step_noise_object, step_noise_perform<rng_bipolar_of, segment_length>>,
        lfnoise0_assist, lfnoise_float<step_noise_object>);
    return 0;
}
