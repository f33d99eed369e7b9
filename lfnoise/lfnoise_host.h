// The methods the four low-frequency noise objects share, over their
// records (each has freq, freq_connected and sample_rate): what their dsp
// methods read from the chain, and the float message.
#pragma once

#include "core/external/dsp_methods.h"
#include "core/external/numeric.h"

namespace {

// The chains of all four: the frequency's signal inlet, whose record gives
// the rate; n from the outlet's; an empty vector leaves the loop out.
constexpr dsp_layout lfnoise_layout{.inlets = 1, .rate = chain_record::first, .skip_empty = true};

template <class Object> void lfnoise_prepare(Object* x, const short* count, float sample_rate) {
    x->sample_rate = sample_rate;
    x->freq_connected = count[0];
}

// Sets the frequency and nothing else; it applies from the next segment on.
template <class Object> void lfnoise_float(Object* x, double freq) {
    x->freq = r(freq);
}

} // namespace
