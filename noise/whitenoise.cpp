// vx.whitenoise~: every sample an independent draw, uniform in [-1, 1).
#include "noise/white_clip.h"

namespace {
void whitenoise_assist(noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) White Noise");
}
} // namespace

VX_EXPORT int main() {
    noise_main<rng_bipolar_of>("vx.whitenoise~", TYPE_END, whitenoise_assist);
    return 0;
}
