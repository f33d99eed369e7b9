// What the low-frequency noise objects share: the frequency of a vector, the
// length of a segment, the loop that runs segments across vectors, and the
// new, float and dsp steps common to their records (each has the fields
// freq, freq_connected, sample_rate, counter and rng).
#pragma once

#include "core/external/external.h"
#include "core/external/numeric.h"
#include "core/rng/instance_seed.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Frequencies at or below this (and NaN) count as this; bits 0x3A83126F.
constexpr float lfnoise_min_freq = 0.001f;

constexpr const char* lfnoise_inlet_text = "(signal/float) set freq";

// Creation frequency: the argument if it is above 0, else 500 Hz.
inline float lfnoise_creation_freq(double arg) {
    return arg > 0 ? float(arg) : 500.0f;
}

// Truncates a quotient of samples to a count no shorter than `minimum`.
// A quotient too large for 32 bits gives the largest count, a NaN quotient
// the minimum; neither is converted, as that conversion is undefined.
inline int32_t lfnoise_whole_samples(double quotient, int32_t minimum) {
    if (std::isnan(quotient)) return minimum;
    if (quotient >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (quotient < double(minimum)) return minimum;
    return int32_t(quotient);
}

inline int32_t lfnoise_length_at(double rate, float freq, int32_t minimum) {
    const float f = freq > lfnoise_min_freq ? freq : lfnoise_min_freq;
    return lfnoise_whole_samples(rate / double(f), minimum);
}

// Samples until the next random value: one period of `freq`, truncated.
inline int32_t segment_length(float sample_rate, float freq, int32_t minimum) {
    return lfnoise_length_at(double(sample_rate), freq, minimum);
}

// The same from the sample rate truncated toward zero to a whole number
// first. A float of magnitude 2^23 or more is whole already; below that the
// conversion to int32_t is exact and in range (and needs no library call).
inline int32_t segment_length_whole_rate(float sample_rate, float freq, int32_t minimum) {
    const double whole =
        std::fabs(sample_rate) < 8388608.0f ? double(int32_t(sample_rate)) : double(sample_rate);
    return lfnoise_length_at(whole, freq, minimum);
}

// The frequency for a whole vector: its first input sample while a signal is
// connected, else the one that messages set. Read before any output is
// written, as the output may share the input's memory.
inline float vector_frequency(const float* in, int16_t connected, float freq) {
    return connected ? in[0] : freq;
}

// Runs the segments of one vector of n > 0 samples and returns the samples
// left in the segment in progress. Whenever a segment has ended, `start()`
// begins the next and returns its length; `run(out, k, room)` writes the next
// k samples of the current segment, with `room` samples left in the vector.
// A segment keeps the length it started with.
template <class Start, class Run>
inline int32_t segment_loop(int32_t counter, float* out, int32_t n, Start&& start, Run&& run) {
    int32_t remaining = n;
    while (remaining > 0) {
        if (counter <= 0) counter = start();
        const int32_t k = remaining < counter ? remaining : counter;
        run(out, k, remaining);
        out += k;
        remaining -= k;
        counter -= k;
    }
    return counter;
}

namespace {

t_class* external_class = nullptr; // set once by main

// The first steps of every new routine: the instance with its one signal
// inlet and seeded generator, and the fields that every record of the
// family has. Null when the host has no memory, and then no seed is used.
template <class Object> Object* lfnoise_alloc(double freq) {
    auto* x = static_cast<Object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    rng_init(x->rng, instance_seed_next());
    x->freq = lfnoise_creation_freq(freq);
    x->freq_connected = 0;
    x->counter = 0;
    x->sample_rate = sys_getsr();
    return x;
}

// The float method of every class: sets the frequency, nothing else.
template <class Object> void lfnoise_float(Object* x, double freq) {
    x->freq = r(freq);
}

// The dsp method of every class: the inlet's sample rate and connection,
// then `perform` with the input, the output and the vector size.
template <class Object, t_perfroutine perform>
void lfnoise_dsp(Object* x, t_signal** sp, short* count) {
    x->sample_rate = sp[0]->s_sr;
    x->freq_connected = count[0];
    dsp_add_words(perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[1]->s_n);
}

// The assist method of every class: the one inlet's text, else `outlet`.
template <const char* outlet> void lfnoise_assist(void*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? lfnoise_inlet_text : outlet);
}

// Registers a class with one optional float argument, the shared dsp, float
// and assist methods, and `perform` as its perform routine.
template <class Object, t_perfroutine perform, const char* outlet>
void lfnoise_main(const char* name, void* (*new_routine)(double)) {
    t_class* c = class_new(name, as_method(new_routine), as_method(z_dsp_free),
                           long(sizeof(Object)), nullptr, TYPE_OPTIONAL_FLOAT, TYPE_END);
    class_addmethod(c, as_method(lfnoise_dsp<Object, perform>), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(lfnoise_assist<outlet>), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(lfnoise_float<Object>), "float", TYPE_FLOAT, TYPE_END);
    external_class = register_class(c);
}

} // namespace
