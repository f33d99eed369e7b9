// What the three breakpoint oscillators share without the host: the step
// distributions and folds of their random walks and the count of points in
// use. Every formula runs in double precision; r() marks each rounding to
// float, and a quantity without r() stays double. Pure functions only: no
// records, no globals and no host calls.
#pragma once

#include "core/external/numeric.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Uniform, the default, tested first rather than through the switch's
    // table. 2u is exact and 2u - 1 rounded once in float is r(2u - 1).
    if (s.kind < 1 || s.kind > 6) return 2.0f * u - 1.0f;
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
    default: // 6: constant drift set by the parameter
        return s.term;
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

// gendy_fold_amplitude without a branch on the reflection taken, for the
// sums a walk makes, within [-3, 3] (others take the fold itself): there the
// fold takes one reflection at most, and which one is a coin toss at each
// step of a walk near its bounds, which a branch would mispredict. t is
// a + 4 below -1 (rounded as the fold rounds it; a - 0 keeps -0), and above
// 1 the result is 2 - t, exact there. In the default float modes the
// results are the fold's to the bit; with flush-to-zero or
// denormals-are-zero on, a subnormal sum comes out as 0 where the fold
// passes it (which every later use reads as 0 where denormals are zero).
inline float gendy_fold_amplitude_flat(float a) {
#if defined(__SSE2__)
    if (!(std::fabs(a) <= 3.0f)) return gendy_fold_amplitude(a);
    const __m128 x = _mm_set_ss(a);
    const __m128 t =
        _mm_sub_ss(x, _mm_and_ps(_mm_cmplt_ss(x, _mm_set_ss(-1.0f)), _mm_set_ss(-4.0f)));
    const __m128 above = _mm_cmplt_ss(_mm_set_ss(1.0f), t);
    const __m128 v =
        _mm_or_ps(_mm_and_ps(above, _mm_sub_ss(_mm_set_ss(2.0f), t)), _mm_andnot_ps(above, t));
    return _mm_cvtss_f32(v);
#else
    return gendy_fold_amplitude(a);
#endif
}

// gendy_fold_duration in the same way, for sums within [-1, 2): t is
// d + 2 below 0 (rounded as the fold rounds it), and t within (1, 2) gives
// 2 - t, exact; t of 2 (d + 2 rounded up to 2) stays 2, as in the fold.
inline float gendy_fold_duration_flat(float d) {
#if defined(__SSE2__)
    if (!(d >= -1.0f && d < 2.0f)) return gendy_fold_duration(d);
    const __m128 x = _mm_set_ss(d), two = _mm_set_ss(2.0f);
    const __m128 t =
        _mm_sub_ss(x, _mm_and_ps(_mm_cmplt_ss(x, _mm_setzero_ps()), _mm_set_ss(-2.0f)));
    const __m128 reflect = _mm_and_ps(_mm_cmplt_ss(_mm_set_ss(1.0f), t), _mm_cmplt_ss(t, two));
    const __m128 v = _mm_or_ps(_mm_and_ps(reflect, _mm_sub_ss(two, t)), _mm_andnot_ps(reflect, t));
    return _mm_cvtss_f32(v);
#else
    return gendy_fold_duration(d);
#endif
}

// A sample as written: 0 in place of an infinite or NaN value. With a phase
// step of 1 or more the output extrapolates without bound, and with
// frequencies near the float range it leaves that range.
inline float gendy_finite_or_zero(float v) {
    return std::fabs(v) <= 3.40282347e38f ? v : 0.0f;
}

// The sample at `phase` on the line from start (phase 0) to end (phase 1),
// as written.
inline float gendy_line_sample(double phase, float start, float end) {
    return gendy_finite_or_zero(r((1.0 - phase) * double(start) + double(end) * phase));
}

// A block: the samples from one breakpoint to the next worked out together,
// so that the loop over a segment has no exit that depends on its length.
// Eight lanes hold most segments at the default frequencies (6 to 9
// samples), and longer segments take several blocks: on an AMD EPYC (Zen 5)
// 8 lanes cost less than 4, 12 or 16 (the lanes past a breakpoint are work
// thrown away). A multiple of 4.
constexpr int32_t gendy_block_lanes = 8;

// Segments shorter than this many samples (a phase step above its inverse)
// go one sample at a time: the block's lanes past a breakpoint are work
// thrown away, and at one breakpoint a sample seven of its eight are.
// Measured on an AMD EPYC (Zen 5): at one breakpoint a sample
// 12.8 ns a sample rather than 15.9, segments of 2 samples the same, of
// 4 samples 5.2 ns rather than 4.0 one at a time (gendy1_segments_*).
constexpr double gendy_block_min_segment = 3;

// Whether the segment of this phase step is short enough for single samples.
// A NaN step is not (the blocks keep it as before).
inline bool gendy_short_segment(float step) {
    return double(step) * gendy_block_min_segment > 1.0;
}

// The phases of a block's samples, p[0] that of its first one and
// p[k] = p[k - 1] + step, the serial double sum of the per-sample loop;
// p[lanes] is the phase after the last lane.
struct gendy_block {
    double p[gendy_block_lanes + 1];
};

// Fills the phases of a block that starts at `phase` (its first sample is
// past any breakpoint) and gives the number of its samples in the current
// segment: the first lane k in 1..lanes-1 whose phase is 1 or more, where
// the next breakpoint falls, or all lanes when there is none. A NaN phase is
// never a breakpoint. p[k] is the phase of the sample after them.
inline int32_t gendy_block_phases(gendy_block& b, double phase, float step) {
    const double s = step;
    b.p[0] = phase;
    for (int32_t k = 1; k <= gendy_block_lanes; ++k)
        b.p[k] = b.p[k - 1] + s;
    uint32_t at = 0; // bit k: a breakpoint at lane k
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    for (int32_t k = 0; k < gendy_block_lanes; k += 2)
        at |= uint32_t(_mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(b.p + k), one))) << k;
#else
    for (int32_t k = 0; k < gendy_block_lanes; ++k)
        at |= uint32_t(b.p[k] >= 1.0) << k;
#endif
    return int32_t(std::countr_zero((at & ~1u) | (1u << gendy_block_lanes)));
}

// A block's samples, gendy_line_sample of every lane's phase, into
// out[0..lanes-1].
inline void gendy_block_samples_scalar(const gendy_block& b, float start, float end, float* out) {
    for (int32_t k = 0; k < gendy_block_lanes; ++k)
        out[k] = gendy_line_sample(b.p[k], start, end);
}

#if defined(__SSE2__)
// Four lanes from k, rounded to float and 0 where not finite.
inline __m128 gendy_block_four(const gendy_block& b, __m128d start, __m128d end, int32_t k) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d p0 = _mm_loadu_pd(b.p + k), p1 = _mm_loadu_pd(b.p + k + 2);
    const __m128d v0 = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, p0), start), _mm_mul_pd(end, p0));
    const __m128d v1 = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, p1), start), _mm_mul_pd(end, p1));
    const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(v0), _mm_cvtpd_ps(v1));
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    return _mm_and_ps(v, _mm_cmple_ps(magnitude, _mm_set1_ps(3.40282347e38f)));
}
#endif

inline void gendy_block_samples(const gendy_block& b, float start, float end, float* out) {
#if defined(__SSE2__)
    const __m128d s = _mm_set1_pd(double(start)), e = _mm_set1_pd(double(end));
    for (int32_t k = 0; k < gendy_block_lanes; k += 4)
        _mm_storeu_ps(out + k, gendy_block_four(b, s, e, k));
#else
    gendy_block_samples_scalar(b, start, end, out);
#endif
}

// The same samples widened to double, for the 64-bit chain.
inline void gendy_block_samples(const gendy_block& b, float start, float end, double* out) {
#if defined(__SSE2__)
    const __m128d s = _mm_set1_pd(double(start)), e = _mm_set1_pd(double(end));
    for (int32_t k = 0; k < gendy_block_lanes; k += 4) {
        const __m128 v = gendy_block_four(b, s, e, k);
        _mm_storeu_pd(out + k, _mm_cvtps_pd(v));
        _mm_storeu_pd(out + k + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
#else
    float lanes[gendy_block_lanes];
    gendy_block_samples_scalar(b, start, end, lanes);
    for (int32_t k = 0; k < gendy_block_lanes; ++k)
        out[k] = lanes[k];
#endif
}

// Where a ring's current segment is (gendy1, gendy2): what its segment loop
// keeps from vector to vector.
struct gendy_segment {
    double phase; // position in the current segment, 0 to 1
    float start;  // amplitude at the start of the current segment
    float end;    // amplitude at its end
    float step;   // increment of phase per sample
};

// What a ring's walk gives at a breakpoint: the phase step of the segment
// that starts there and the amplitude it ends at.
struct gendy_breakpoint {
    float step;
    float amplitude;
};

// One vector of a ring of points joined by straight segments (gendy1,
// gendy2), the classes differing in their walks: at each breakpoint,
// walk(start), with start the amplitude the finished segment began at,
// walks the point where the next segment ends and gives that segment's
// gendy_breakpoint. The samples go in blocks, each from the sample after a
// breakpoint to the next one, so that the length of a segment decides no
// branch: a block writes all its lanes and the next one starts where the
// breakpoint falls, over the lanes past it. Short segments and the samples
// after the last full block go one at a time, so that nothing is written
// past n and short vectors cost no more than their samples.
template <class Sample, class Walk>
inline void gendy_segments(gendy_segment& segment, Sample* out, int32_t n, Walk&& walk) {
    double phase = segment.phase;
    float start = segment.start, end = segment.end, step = segment.step;
    int32_t i = 0;
    while (i < n) {
        // Sample i, its phase not yet checked: the first of the vector, one
        // where a block found a breakpoint, or one after a full block.
        if (phase >= 1.0) {
            phase -= 1.0;
            const gendy_breakpoint next = walk(start);
            step = next.step;
            start = end;
            end = next.amplitude;
        }
        if (n - i >= gendy_block_lanes && !gendy_short_segment(step)) {
            gendy_block block;
            const int32_t k = gendy_block_phases(block, phase, step);
            gendy_block_samples(block, start, end, out + i);
            i += k;
            phase = block.p[k];
        } else { // short segments and the last few samples, one at a time
            out[i++] = Sample(gendy_line_sample(phase, start, end));
            phase += double(step);
        }
    }
    // A phase step beyond the float range makes the phase infinite, and every
    // sample from then on NaN or infinite: the ring restarts its segment as at
    // creation, with a breakpoint at the next sample.
    segment.phase = std::isfinite(phase) ? phase : 1.0;
    segment.start = start;
    segment.end = end;
    segment.step = step;
}

// Points in use: knum when it lies in 1..cps, otherwise all of them.
inline int32_t gendy_active_points(int32_t knum, int32_t cps) {
    return knum >= 1 && knum <= cps ? knum : cps;
}

// The point after `index` in a ring of `points`: (index + 1) modulo points,
// without a division in the usual case (index below points).
inline int32_t gendy_next_point(int32_t index, int32_t points) {
    const int32_t next = index + 1;
    if (next < points) return next;
    return next == points ? 0 : next % points; // the wrap itself without a division
}

} // namespace
