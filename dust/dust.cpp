// vx.dust~: random impulses with amplitudes uniform in [0, 1).
#include "dust/dust.h"

namespace {
// z / threshold, up to rounding.
float dust_amplitude(float z, float scale) {
    return r(double(z) * double(scale));
}

void dust_assist(dust_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "(signal/float) density" : "(signal) Dust");
}
} // namespace

VX_EXPORT int main() {
    dust_main<1, dust_amplitude>("vx.dust~", dust_assist);
    return 0;
}
