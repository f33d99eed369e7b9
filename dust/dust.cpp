// vx.dust~: random impulses with amplitudes uniform in [0, 1). Each sample
// independently carries an impulse with probability density / sample rate.
#include "dust/dust_host.h"

namespace {

struct dust_object {
    t_pxobject ob;             // host header
    int16_t density_connected; // nonzero while a signal is connected
    dust_levels levels;        // density, threshold, scale, sample duration
    rng_state rng;             // the instance's generator
    uint64_t pending_seed;     // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts dust_texts{"(signal) Dust", {dust_inlet_text}};

constexpr int amplitude_factor = 1; // impulses span [0, 1)

void* dust_new(double density) {
    return dust_instance_new<dust_object, amplitude_factor>(external_class, density);
}

// The free routine is the host's z_dsp_free; the loop, the dsp methods and
// the number messages are dust_host.h's, for this amplitude factor.

} // namespace

VX_MAIN {
    external_class =
        dust_class_register<dust_object, amplitude_factor, dust_texts>("vx.dust~", dust_new);
}
