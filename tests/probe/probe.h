// Record of vx.probe~, a plug-in built for the host tests only: it records
// what the host hands it, so the tests can see the host's side of each call.
#pragma once

#include "core/external/host_api.h"

#include <cstdint>

struct probe_object {
    t_pxobject ob;        // host header
    float gain;           // attribute "gain": out = in0 + gain * in1
    t_atom_long seed;     // last "seed" argument
    t_symbol* name;       // last "name" argument
    long list_count;      // atoms of the last "values" message
    double list_sum;      // their sum, numbers only
    int32_t resets;       // "reset" messages received
    int32_t dsp_calls;    // dsp method calls
    int32_t dsp64_calls;  // dsp64 method calls
    int16_t counts[3];    // connection counts of the last dsp or dsp64 call
    double samplerate;    // rate of the last dsp64 call
    long maxvectorsize;   // vector size of the last dsp64 call
    long numins, numouts; // of the last perform64 call
    long frames;          // sample frames of the last perform64 call
    long flags;           // flags of the last perform64 call
    void* userparam;      // user word of the last perform64 call
    double* ins64[2];     // vectors of the last perform64 call
    double* outs64[1];
    int32_t performs;    // perform and perform64 calls
    float number;        // last float message, as a float
    float scale;         // last "scale" argument, as a float
    t_atom_long integer; // last int message
    float twin_first;    // attribute "twin" as first declared
    float twin_second;   // attribute "twin" declared again, clipped to [0, 1]
};
