// What the two random impulse objects share: their instance record and the
// threshold arithmetic. Pure: no globals and no host calls, so tests include
// it as the plug-ins do.
#pragma once

#include "core/external/host_api.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cstdint>

// vx.dust~ and vx.dust2~.
struct dust_object {
    t_pxobject ob;             // host header
    int16_t density_connected; // nonzero while a signal is connected
    float density;             // mean impulses per second
    float threshold;           // probability of an impulse at one sample
    float scale;               // maps a draw below threshold to the amplitude
    float sample_duration;     // seconds per sample
    rng_state rng;             // the instance's generator
    uint64_t pending_seed;     // seed message waiting for the next vector, 0 if none
};

constexpr const char* dust_inlet_text = "(signal/float) density";

// One over the sample rate, rounded to a float.
inline float dust_sample_duration(float sample_rate) {
    return r(1.0 / double(sample_rate));
}

// Recomputes threshold and scale from density for the amplitude factor k
// (1 for vx.dust~, 2 for vx.dust2~); every write of density is followed by
// this. Only a positive threshold is divided by.
inline void update_threshold(dust_object* x, int k) {
    x->threshold = r(double(x->density) * double(x->sample_duration));
    x->scale = x->threshold > 0 ? r(double(k) / double(x->threshold)) : 0.0f;
}
