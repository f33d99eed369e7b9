// Instance record of vx.gendy3~, shared with the tests that read its fields.
#pragma once

#include "core/external/host_api.h"
#include "core/rng/rng.h"

#include <cstdint>

struct gendy3_object {
    t_pxobject ob;           // host header
    int32_t ampdist;         // distribution kind of the amplitude steps
    int32_t durdist;         // distribution kind of the duration steps
    float adparam;           // parameter of the amplitude distribution
    float ddparam;           // parameter of the duration distribution
    float freq;              // cycle frequency in Hz
    float ampscale;          // factor on the amplitude step
    float durscale;          // factor on the duration step
    int32_t cps;             // number of control points, fixed at creation
    int32_t knum;            // points in use; all when outside 1..cps
    double phase;            // position in the current cycle, 0 to 1
    double segment_end;      // phase at which the current segment ends
    double segment_start;    // phase at which the current segment began
    float phase_step;        // increment of phase per sample
    float sample_duration;   // one over the sample rate
    float start_amplitude;   // amplitude at the start of the current segment
    float end_amplitude;     // amplitude at the end of the current segment
    float segment_slope;     // whole-number interpolation factor per unit of phase
    int32_t segment_index;   // current segment in the cycle lists
    float* amplitudes;       // cps amplitudes in [-1, 1]; entry 0 stays 0
    float* durations;        // cps duration values in [0.01, 1] once walked
    double* cycle_durations; // cps + 1: admitted points' cycle fractions, then 2.0
    float* cycle_amplitudes; // cps + 1: admitted points' amplitudes, then 0
    rng_state rng;           // the instance's generator
};
