// vx.dust2~: random impulses with amplitudes uniform in [-1, 1); 0 between
// impulses.
#include "dust/dust.h"

namespace {
// 2z / threshold - 1, up to rounding; rounded once.
float dust2_amplitude(float z, float scale) {
    return r(double(z) * double(scale) - 1.0);
}

void dust2_assist(dust_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "(signal/float) density" : "(signal) dust2 out");
}
} // namespace

VX_EXPORT int main() {
    dust_main<2, dust2_amplitude>("vx.dust2~", dust2_assist);
    return 0;
}
