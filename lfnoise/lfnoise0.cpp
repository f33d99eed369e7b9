// vx.lfnoise0~: a random value, uniform in [-1, 1), held for one period of
// the frequency and then replaced.
#include "lfnoise/step_noise.h"

namespace {
constexpr char outlet_text[] = "(signal) lfnoise";
} // namespace

VX_EXPORT int main() {
    lfnoise_main<step_noise_object, step_noise_perform<rng_bipolar_of, segment_length>,
                 outlet_text>("vx.lfnoise0~", step_noise_new);
    return 0;
}
