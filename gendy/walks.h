// What the three breakpoint oscillators share without the host: the step
// distributions and folds of their random walks and the count of points in
// use. Every formula runs in double precision; r() marks each rounding to
// float, and a quantity without r() stays double. Pure functions only: no
// records, no globals and no host calls.
#pragma once

#include "core/external/numeric.h"

#include <cmath>
#include <cstdint>

namespace {

// A distribution with its parameter: the kind, the clamped parameter p and
// the terms that depend on p alone, so that a walk works them out once per
// vector (p is read once per vector) rather than at every step.
struct gendy_shape {
    int32_t kind; // 1 Cauchy, 2 logistic, 3 hyperbolic secant, 4 arcsine,
                  // 5 exponential, 6 the parameter itself; any other uniform
    double p;     // the parameter, clamped to [0.0001, 1]
    double k;     // kind 1: 1 / p; kind 3: p * 1.5692255
    float term;   // kind 1: r(atan(r(p * 10))); 2 and 5: L2; 3: T2; 4: S2;
                  // 6: the result r(2p - 1)
};

inline gendy_shape gendy_shape_of(int32_t kind, float p) {
    if (p > 1.0f) p = 1.0f;
    if (double(p) < 0.0001) p = 0.0001f;
    const double pd = p;
    gendy_shape s = {kind, pd, 0.0, 0.0f};
    switch (kind) {
    case 1:
        s.k = 1.0 / pd;
        s.term = r(std::atan(double(r(pd * 10.0))));
        break;
    case 2: {
        const float m = r(pd * 0.499 + 0.5);
        s.term = r(std::log(double(r((1.0 - m) / m))));
        break;
    }
    case 3:
        s.k = pd * 1.5692255;
        s.term = r(std::tan(s.k));
        break;
    case 4:
        s.term = r(std::sin(pd * 1.5707963));
        break;
    case 5:
        s.term = r(std::log(1.0 - pd * 0.999));
        break;
    case 6:
        s.term = r(2.0 * pd - 1.0);
        break;
    default:
        break;
    }
    return s;
}

// One step of a random walk from u, uniform in [0, 1).
inline float gendy_draw(const gendy_shape& s, float u) {
    const double pd = s.p, ud = u;
    switch (s.kind) {
    case 1: { // Cauchy: t2 = s.term
        const float t3 = r(double(s.term) * (2.0 * ud - 1.0));
        const float t4 = r(std::tan(double(t3)));
        const float t5 = r(double(t4) * s.k);
        return r(double(t5) * 0.1);
    }
    case 2: { // logistic: L2 = s.term
        const float g = r(pd * ((ud - 0.5) * 0.998) + 0.5);
        const float l1 = r(std::log(double(r((1.0 - g) / g))));
        return r(double(l1) / double(s.term));
    }
    case 3: { // hyperbolic secant: T2 = s.term
        const double t1 = std::tan(s.k * ud);
        const float q = r(t1 / double(s.term));
        const float y = r(std::log(double(q) * 0.999 + 0.001) * -0.1447648);
        return r(2.0 * double(y) - 1.0);
    }
    case 4: { // arcsine: S2 = s.term
        const double pi = 3.141592653589793;
        const double s1 = std::sin(pd * ((ud - 0.5) * pi));
        return r(s1 / double(s.term));
    }
    case 5: { // exponential: L2 = s.term
        const double l1 = std::log(1.0 - pd * (ud * 0.999));
        const float x = r(l1 / double(s.term));
        return r(2.0 * double(x) - 1.0);
    }
    case 6: // constant drift set by the parameter
        return s.term;
    default: // uniform
        return r(2.0 * ud - 1.0);
    }
}

// One step of kind `kind` with parameter p from u, uniform in [0, 1).
inline float gendy_distribution(int32_t kind, float p, float u) {
    return gendy_draw(gendy_shape_of(kind, p), u);
}

// Reflects x into [lower, upper] (lower < upper), with period
// 2 * (upper - lower). Values on or within the bounds, and NaN, pass.
inline float gendy_mirror(float lower, float upper, float x) {
    if (!(x > upper) && !(x < lower)) return x;
    const float range = r(double(upper) - double(lower));
    if (x < lower) x = r(2.0 * double(upper) - double(x)); // same fold, from above
    const float d = r(double(x) - double(upper));          // above 0
    const float period = r(2.0 * double(range));
    // Within one period d is its own remainder.
    const float m = d < period ? d : r(std::fmod(double(d), double(period)));
    if (m < range) return r(double(upper) - double(m));
    return r(double(lower) + (double(m) - double(range)));
}

// Folds an amplitude into [-1, 1]; a reflection of period 4 for inputs of
// -4 or more.
inline float gendy_fold_amplitude(float a) {
    if (!(a > 1.0f) && !(a < -1.0f)) return a;
    if (a < 0.0f) a = r(double(a) + 4.0);
    if (!(a >= 0.0f && a < 4.0f)) a = r(std::fmod(double(a), 4.0)); // else its own remainder
    if (a > 1.0f) a = a < 3.0f ? r(2.0 - double(a)) : r(double(a) - 4.0);
    return a;
}

// Folds a duration into [0, 1] for inputs in [-1, 2); exactly 2 stays 2.
inline float gendy_fold_duration(float d) {
    if (!(d > 1.0f) && !(d < 0.0f)) return d;
    if (d < 0.0f) d = r(double(d) + 2.0);
    if (!(d >= 0.0f && d < 2.0f)) d = r(std::fmod(double(d), 2.0)); // else its own remainder
    return r(2.0 - double(d));
}

// A sample as written: 0 in place of an infinite or NaN value. With a phase
// step of 1 or more the output extrapolates without bound, and with
// frequencies near the float range it leaves that range.
inline float gendy_finite_or_zero(float v) {
    return std::fabs(v) <= 3.40282347e38f ? v : 0.0f;
}

// Points in use: knum when it lies in 1..cps, otherwise all of them.
inline int32_t gendy_active_points(int32_t knum, int32_t cps) {
    return knum >= 1 && knum <= cps ? knum : cps;
}

// The point after `index` in a ring of `points`: (index + 1) modulo points,
// without a division in the usual case (index below points).
inline int32_t gendy_next_point(int32_t index, int32_t points) {
    const int32_t next = index + 1;
    return next < points ? next : next % points;
}

} // namespace
