// vx.probe~ (and vx.probe32~, the same without dsp64): two signal inlets, out = in0 + gain * in1,
// and a record of every call the host makes, for the host tests. A "report"
// message writes that record to the console, one "name value..." pair after
// another, which is how the tests see the host's side of each call.
#include "core/external/external.h"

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

static t_class* external_class = nullptr;

static void* probe_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<probe_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 2);
    x->gain = 1;
    x->seed = 0;
    x->name = nullptr;
    x->list_count = -1;
    x->list_sum = 0;
    x->resets = 0;
    x->dsp_calls = x->dsp64_calls = 0;
    x->counts[0] = x->counts[1] = x->counts[2] = -1;
    x->samplerate = 0;
    x->maxvectorsize = -1;
    x->numins = x->numouts = x->frames = x->flags = -1;
    x->userparam = nullptr;
    x->ins64[0] = x->ins64[1] = x->outs64[0] = nullptr;
    x->performs = 0;
    x->number = x->scale = 0;
    x->integer = 0;
    x->twin_first = x->twin_second = 0;
    attr_args_process(x, short(argc), argv);
    outlet_new(x, "signal");
    return x;
}

static t_int* probe_perform(t_int* w) {
    auto* x = reinterpret_cast<probe_object*>(w[1]);
    const float* in0 = reinterpret_cast<const float*>(w[2]);
    const float* in1 = reinterpret_cast<const float*>(w[3]);
    float* out = reinterpret_cast<float*>(w[4]);
    const int32_t n = int32_t(w[5]);
    if (object_disabled(x->ob)) return w + 6;
    ++x->performs;
    for (int32_t i = 0; i < n; ++i)
        out[i] = in0[i] + x->gain * in1[i];
    return w + 6;
}

static void probe_dsp(probe_object* x, t_signal** sp, short* count) {
    ++x->dsp_calls;
    for (int k = 0; k < 3; ++k)
        x->counts[k] = count[k];
    dsp_add_words(probe_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[2]->s_n);
}

#ifndef PROBE_WITHOUT_DSP64
static void probe_perform64(t_object* ob, t_object*, double** ins, long numins, double** outs,
                            long numouts, long sampleframes, long flags, void* userparam) {
    auto* x = reinterpret_cast<probe_object*>(ob);
    if (object_disabled(x->ob)) return;
    ++x->performs;
    x->numins = numins;
    x->numouts = numouts;
    x->frames = sampleframes;
    x->flags = flags;
    x->userparam = userparam;
    x->ins64[0] = ins[0];
    x->ins64[1] = ins[1];
    x->outs64[0] = outs[0];
    // Deliberately not float-exact: the tests see the host's narrowing.
    for (long i = 0; i < sampleframes; ++i)
        outs[0][i] = ins[0][i] + double(x->gain) * ins[1][i];
}

static void probe_dsp64(probe_object* x, t_object* dsp64, short* count, double samplerate,
                        long maxvectorsize, long) {
    ++x->dsp64_calls;
    for (int k = 0; k < 3; ++k)
        x->counts[k] = count[k];
    x->samplerate = samplerate;
    x->maxvectorsize = maxvectorsize;
    // The chain's message, as 32-bit hosts take it, every word at pointer width.
    object_method(dsp64, gensym("dsp_add64"), x, probe_perform64, t_ptr_int(5),
                  static_cast<void*>(x));
}
#endif

static void probe_seed(probe_object* x, t_atom_long n) {
    x->seed = n;
}
static void probe_name(probe_object* x, t_symbol* s) {
    x->name = s;
}
static void probe_float(probe_object* x, double v) {
    x->number = float(v);
}
static void probe_int(probe_object* x, t_atom_long v) {
    x->integer = v;
}
static void probe_scale(probe_object* x, double v) {
    x->scale = float(v);
}
static void probe_reset(probe_object* x) {
    ++x->resets;
}
static void probe_values(probe_object* x, t_symbol*, long argc, t_atom* argv) {
    x->list_count = argc;
    x->list_sum = 0;
    for (long i = 0; i < argc; ++i)
        if (atom_gettype(argv + i) != TYPE_SYMBOL)
            x->list_sum += atom_getfloatarg(short(i), short(argc), argv);
}

static void probe_report(probe_object* x) {
    object_post(x,
                "dsp %d dsp64 %d counts %d %d %d samplerate %.17g maxvectorsize %ld numins %ld "
                "numouts %ld frames %ld flags %ld userparam %p ins64 %p %p outs64 %p performs %d "
                "seed %lld name %s resets %d list %ld %.17g gain %.9g number %.9g scale %.9g "
                "integer %lld twin %.9g %.9g disabled %d size %ld",
                int(x->dsp_calls), int(x->dsp64_calls), int(x->counts[0]), int(x->counts[1]),
                int(x->counts[2]), x->samplerate, x->maxvectorsize, x->numins, x->numouts,
                x->frames, x->flags, x->userparam, static_cast<void*>(x->ins64[0]),
                static_cast<void*>(x->ins64[1]), static_cast<void*>(x->outs64[0]), int(x->performs),
                static_cast<long long>(x->seed), x->name ? x->name->s_name : "-", int(x->resets),
                x->list_count, x->list_sum, double(x->gain), double(x->number), double(x->scale),
                static_cast<long long>(x->integer), double(x->twin_first), double(x->twin_second),
                int(object_disabled(x->ob)), long(sizeof(probe_object)));
}

static void probe_assist(probe_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "(signal) in" : "(signal) out");
}

VX_MAIN {
#ifdef PROBE_WITHOUT_DSP64
    const char* name = "vx.probe32~";
#else
    const char* name = "vx.probe~";
#endif
    t_class* c = class_new(name, as_method(probe_new), as_method(z_dsp_free),
                           long(sizeof(probe_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(probe_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(probe_assist), "assist", TYPE_PRIVATE, TYPE_END);
#ifndef PROBE_WITHOUT_DSP64
    class_addmethod(c, as_method(probe_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
#endif
    class_addmethod(c, as_method(probe_float), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(probe_int), "int", TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(probe_seed), "seed", TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(probe_scale), "scale", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(probe_name), "name", TYPE_SYMBOL, TYPE_END);
    class_addmethod(c, as_method(probe_reset), "reset", TYPE_END);
    class_addmethod(c, as_method(probe_values), "values", TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(probe_report), "report", TYPE_END);
    declare_attr(c, "gain", ATTR_FIELD(probe_object, gain, "float32"));
    // One name declared twice: the first declaration is the attribute.
    declare_attr(c, "twin", ATTR_FIELD(probe_object, twin_first, "float32"));
    const attr_clip unit{0, 1, 1, 1};
    declare_attr(c, "twin", ATTR_FIELD(probe_object, twin_second, "float32"), &unit);
    external_class = register_class(c);
}
