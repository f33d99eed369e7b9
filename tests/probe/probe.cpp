// vx.probe~ (and vx.probe32~, the same without dsp64): two signal inlets, out = in0 + gain * in1,
// and a record of every call the host makes, for the host tests.
#include "tests/probe/probe.h"

#include "core/external/external.h"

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
    object_method(dsp64, gensym("dsp_add64"), x, probe_perform64, t_ptr_int(5), static_cast<void*>(x));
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
        if (atom_gettype(argv + i) != TYPE_SYMBOL) x->list_sum += atom_getfloatarg(short(i), short(argc), argv);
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
    declare_attr(c, "gain", "float32", offsetof(probe_object, gain));
    // One name declared twice: the first declaration is the attribute.
    declare_attr(c, "twin", "float32", offsetof(probe_object, twin_first));
    const attr_clip unit{0, 1, 1, 1};
    declare_attr(c, "twin", "float32", offsetof(probe_object, twin_second), &unit);
    external_class = register_class(c);
}
