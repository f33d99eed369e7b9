// What the two random impulse objects share: the threshold arithmetic and the
// loop of impulses. Pure: no records, no globals and no host calls.
#pragma once

#include "core/external/numeric.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"

#include <cstdint>

constexpr const char* dust_inlet_text = "(signal/float) density";

// One over the sample rate, rounded to a float.
inline float dust_sample_duration(float sample_rate) {
    return r(1.0 / double(sample_rate));
}

// The density and what follows from it, kept by each instance.
struct dust_levels {
    float density;         // mean impulses per second
    float threshold;       // probability of an impulse at one sample
    float scale;           // maps a draw below threshold to the amplitude
    float sample_duration; // seconds per sample
};

// Recomputes threshold and scale from density for the amplitude factor k
// (1 for vx.dust~, 2 for vx.dust2~); every write of density is followed by
// this. Only a positive threshold is divided by.
inline void update_threshold(dust_levels& d, int k) {
    d.threshold = r(double(d.density) * double(d.sample_duration));
    d.scale = d.threshold > 0 ? r(double(k) / double(d.threshold)) : 0.0f;
}

// Sets the density, and threshold and scale with it.
inline void dust_set_density(dust_levels& d, float density, int k) {
    d.density = density;
    update_threshold(d, k);
}

// One vector of n > 0 samples of impulses with the amplitude factor K: a draw
// z below the threshold gives K z / threshold - (K - 1), up to rounding
// (rounded once), so amplitudes span [0, 1) for K = 1 and [-1, 1) for K = 2;
// every other sample is 0. One draw per sample at every density, so the
// density never shifts the sequence of draws. The draws come in chunks of at
// most rng_block_max words, in the order single steps give them. threshold
// and scale are read at each sample: a message may change them while a
// vector is under way.
template <int K, class Sample>
void dust_impulses(rng_state& rng, const dust_levels& d, Sample* out, int32_t n) {
    uint32_t s1 = rng.s1, s2 = rng.s2, s3 = rng.s3;
    uint32_t words[rng_block_max]; // the draws of one chunk of the vector
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = n - done < rng_block_max ? n - done : rng_block_max;
        rng_draw(s1, s2, s3, words, chunk);
        for (int32_t i = 0; i < chunk; ++i) {
            const float z = rng_unit_of(words[i]);
            const double scaled = double(z) * double(d.scale);
            const float impulse = K == 1 ? r(scaled) : r(scaled - double(K - 1));
            const uint32_t keep = z < d.threshold ? 0xFFFFFFFFu : 0u;
            out[done + i] = Sample(bits_float(float_bits(impulse) & keep));
        }
        done += chunk;
    }
    rng = {s1, s2, s3};
}
