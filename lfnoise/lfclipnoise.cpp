// vx.lfclipnoise~: +1 or -1 at random, held for one period of the frequency
// and then replaced. Segment lengths come from the sample rate truncated to a
// whole number.
#include "lfnoise/step_noise.h"

namespace {
void lfclipnoise_assist(step_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? lfnoise_inlet_text : "(signal) lfclipnoise");
}
} // namespace

VX_EXPORT int main() {
    lfnoise_main<step_noise_object>(
        "vx.lfclipnoise~", step_noise_new,
        lfnoise_dsp<step_noise_object, step_noise_perform<rng_sign_of, segment_length_whole_rate>>,
        lfclipnoise_assist, lfnoise_float<step_noise_object>);
    return 0;
}
