// vx.lfclipnoise~: +1 or -1 at random, held for one period of the frequency
// and then replaced. Segment lengths come from the sample rate truncated to a
// whole number.
#include "lfnoise/step_noise.h"

namespace {
constexpr char outlet_text[] = "(signal) lfclipnoise";
} // namespace

VX_EXPORT int main() {
    lfnoise_main<step_noise_object, step_noise_perform<rng_sign_of, segment_length_whole_rate>,
                 outlet_text>("vx.lfclipnoise~", step_noise_new);
    return 0;
}
