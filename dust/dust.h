// What the two random impulse objects share: the threshold arithmetic. Pure:
// no records, no globals and no host calls.
#pragma once

#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cstdint>

constexpr const char* dust_inlet_text = "(signal/float) density";

// One over the sample rate, rounded to a float.
inline float dust_sample_duration(float sample_rate) {
    return r(1.0 / double(sample_rate));
}

// Recomputes threshold and scale from density for the amplitude factor k
// (1 for vx.dust~, 2 for vx.dust2~); every write of density is followed by
// this. Only a positive threshold is divided by.
// Takes the class's record, whose density, sample_duration, threshold and
// scale fields it reads and writes.
template <class Record> inline void update_threshold(Record* x, int k) {
    x->threshold = r(double(x->density) * double(x->sample_duration));
    x->scale = x->threshold > 0 ? r(double(k) / double(x->threshold)) : 0.0f;
}
