// Instance record of vx.gendy1~, shared with the tests that read its fields.
#pragma once

#include "core/external/host_api.h"
#include "core/rng/rng.h"

#include <cstdint>

struct gendy1_object {
    t_pxobject ob;         // host header
    int32_t ampdist;       // distribution kind of the amplitude steps
    int32_t durdist;       // distribution kind of the duration steps
    float adparam;         // parameter of the amplitude distribution
    float ddparam;         // parameter of the duration distribution
    float minfreq;         // segment frequency in Hz at duration 0
    float maxfreq;         // segment frequency in Hz at duration 1
    float ampscale;        // factor on the amplitude step
    float durscale;        // factor on the duration step
    int32_t cps;           // number of control points, fixed at creation
    int32_t knum;          // points in use; all when outside 1..cps
    double phase;          // position in the current segment, 0 to 1
    float sample_duration; // one over the sample rate
    float start_amplitude; // amplitude at the start of the current segment
    float end_amplitude;   // amplitude at the end of the current segment
    float phase_step;      // increment of phase per sample
    int32_t point_index;   // control point at the end of the current segment
    float* amplitudes;     // cps amplitudes in [-1, 1]
    float* durations;      // cps duration values in [0, 1]
    rng_state rng;         // the instance's generator
};
