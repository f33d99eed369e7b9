// vx.clipnoise~: every sample independently +1 or -1, stored as a bit pattern.
#include "noise/white_clip.h"

namespace {
void clipnoise_assist(noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Clip Noise");
}
} // namespace

VX_EXPORT int main() {
    // The creation arguments are a list that is not read.
    noise_main<rng_sign_of>("vx.clipnoise~", TYPE_LIST, clipnoise_assist);
    return 0;
}
