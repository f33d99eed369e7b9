// What the three breakpoint oscillators share without the host: the step
// distributions and folds of their random walks, the count of points in use,
// and the instance records, which the tests read as well.
// Every formula runs in double precision; r() marks each rounding to float,
// and a quantity without r() stays double. Pure functions, no state.
#pragma once

#include "core/external/host_api.h"
#include "core/external/numeric.h"
#include "core/rng/rng.h"

#include <cmath>
#include <cstdint>

namespace {

// One step of a random walk: kind 1 Cauchy, 2 logistic, 3 hyperbolic secant,
// 4 arcsine, 5 exponential, 6 the parameter itself; any other kind uniform.
// u is uniform in [0, 1); the parameter p is clamped to [0.0001, 1].
inline float gendy_distribution(int32_t kind, float p, float u) {
    if (p > 1.0f) p = 1.0f;
    if (double(p) < 0.0001) p = 0.0001f;
    const double pd = p, ud = u;
    switch (kind) {
    case 1: { // Cauchy
        const float t1 = r(pd * 10.0);
        const float t2 = r(std::atan(double(t1)));
        const float t3 = r(double(t2) * (2.0 * ud - 1.0));
        const float t4 = r(std::tan(double(t3)));
        const float t5 = r(double(t4) * (1.0 / pd));
        return r(double(t5) * 0.1);
    }
    case 2: { // logistic
        const float m = r(pd * 0.499 + 0.5);
        const float g = r(pd * ((ud - 0.5) * 0.998) + 0.5);
        const float l1 = r(std::log(double(r((1.0 - g) / g))));
        const float l2 = r(std::log(double(r((1.0 - m) / m))));
        return r(double(l1) / double(l2));
    }
    case 3: { // hyperbolic secant
        const double s = pd * 1.5692255;
        const double t1 = std::tan(s * ud);
        const float t2 = r(std::tan(s));
        const float q = r(t1 / double(t2));
        const float y = r(std::log(double(q) * 0.999 + 0.001) * -0.1447648);
        return r(2.0 * double(y) - 1.0);
    }
    case 4: { // arcsine
        const double pi = 3.141592653589793;
        const double s1 = std::sin(pd * ((ud - 0.5) * pi));
        const float s2 = r(std::sin(pd * 1.5707963));
        return r(s1 / double(s2));
    }
    case 5: { // exponential
        const double l1 = std::log(1.0 - pd * (ud * 0.999));
        const float l2 = r(std::log(1.0 - pd * 0.999));
        const float x = r(l1 / double(l2));
        return r(2.0 * double(x) - 1.0);
    }
    case 6: // constant drift set by the parameter
        return r(2.0 * pd - 1.0);
    default: // uniform
        return r(2.0 * ud - 1.0);
    }
}

// Reflects x into [lower, upper] (lower < upper), with period
// 2 * (upper - lower). Values on or within the bounds, and NaN, pass.
inline float gendy_mirror(float lower, float upper, float x) {
    if (!(x > upper) && !(x < lower)) return x;
    const float range = r(double(upper) - double(lower));
    if (x < lower) x = r(2.0 * double(upper) - double(x)); // same fold, from above
    const float d = r(double(x) - double(upper));
    const float m = r(std::fmod(double(d), double(r(2.0 * double(range)))));
    if (m < range) return r(double(upper) - double(m));
    return r(double(lower) + (double(m) - double(range)));
}

// Folds an amplitude into [-1, 1]; a reflection of period 4 for inputs of
// -4 or more.
inline float gendy_fold_amplitude(float a) {
    if (!(a > 1.0f) && !(a < -1.0f)) return a;
    if (a < 0.0f) a = r(double(a) + 4.0);
    a = r(std::fmod(double(a), 4.0));
    if (a > 1.0f) a = a < 3.0f ? r(2.0 - double(a)) : r(double(a) - 4.0);
    return a;
}

// Folds a duration into [0, 1] for inputs in [-1, 2); exactly 2 stays 2.
inline float gendy_fold_duration(float d) {
    if (!(d > 1.0f) && !(d < 0.0f)) return d;
    if (d < 0.0f) d = r(double(d) + 2.0);
    return r(2.0 - double(r(std::fmod(double(d), 2.0))));
}

// Points in use: knum when it lies in 1..cps, otherwise all of them.
inline int32_t gendy_active_points(int32_t knum, int32_t cps) {
    return knum >= 1 && knum <= cps ? knum : cps;
}

} // namespace

// vx.gendy1~: a ring of points with first-order walks.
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
    uint64_t pending_seed; // seed message waiting for the next vector, 0 if none
};

// vx.gendy2~: a ring of points with second-order walks.
struct gendy2_object {
    t_pxobject ob;          // host header
    int32_t ampdist;        // distribution kind of the amplitude steps
    int32_t durdist;        // distribution kind of the duration steps
    float adparam;          // parameter of the amplitude distribution
    float ddparam;          // parameter of the duration distribution
    float minfreq;          // segment frequency in Hz at duration 0
    float maxfreq;          // segment frequency in Hz at duration 1
    float ampscale;         // factor on the amplitude step
    float durscale;         // factor on the duration step
    int32_t cps;            // number of control points, fixed at creation
    int32_t knum;           // points in use; all when outside 1..cps
    float a;                // multiplier of the amplitude map
    float c;                // addend of the amplitude map
    double phase;           // position in the current segment, 0 to 1
    float sample_duration;  // one over the sample rate
    float start_amplitude;  // amplitude at the start of the current segment
    float end_amplitude;    // amplitude at the end of the current segment
    float phase_step;       // increment of phase per sample
    int32_t point_index;    // control point at the end of the current segment
    float* amplitudes;      // cps amplitudes in [-1, 1]
    float* amplitude_steps; // cps amplitude steps in [-1, 1]
    float* durations;       // cps duration values in [0, 1]
    float* duration_steps;  // cps duration steps in [-1, 1]
    rng_state rng;          // the instance's generator
    uint64_t pending_seed;  // seed message waiting for the next vector, 0 if none
};

// vx.gendy3~: points walked once per cycle, durations normalised to a period.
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
    uint64_t pending_seed;   // seed message waiting for the next vector, 0 if none
};
