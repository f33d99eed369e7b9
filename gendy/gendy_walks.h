// Step distributions and folds of the stochastic breakpoint oscillators.
// Every formula runs in double precision; r() marks each rounding to float,
// and a quantity without r() stays double. Pure functions, no state.
#pragma once

#include "core/external/numeric.h"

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

} // namespace
