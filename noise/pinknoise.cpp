// vx.pinknoise~: sixteen rows of held random values, one of them refreshed
// per sample (row k with probability about 2^-(k+1)), plus a fresh white term;
// their sum becomes a float sample by building its bit pattern.
#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "noise/colours.h"

struct pink_noise_object {
    t_pxobject ob;            // host header
    uint32_t rows[pink_rows]; // held values, each a generator output >> 13
    uint32_t row_total;       // the sum of rows
    rng_state rng;            // the instance's generator
};

namespace {

t_class* external_class = nullptr; // set once by main

void* pinknoise_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<pink_noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->row_total = 0;
    for (uint32_t& row : x->rows) {
        row = rng_next(x->rng) >> 13;
        x->row_total += row;
    }
    return x;
}

t_int* pinknoise_perform(t_int* w);

void pinknoise_dsp(pink_noise_object* x, t_signal** sp, short*) {
    dsp_add_words(pinknoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

t_int* pinknoise_perform(t_int* w) {
    auto* x = reinterpret_cast<pink_noise_object*>(w[1]);
    auto* out = reinterpret_cast<float*>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (object_disabled(x->ob)) return w + 4;
    uint32_t* rows = x->rows;
    uint32_t total = x->row_total + pink_bias;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    for (int i = 0; i < n; ++i) {
        // The first draw picks and refills a row, the second is the white
        // term; the sample includes the refilled row.
        const uint32_t a = rng_step(s1, s2, s3);
        const uint32_t white = rng_step(s1, s2, s3) >> 13;
        const int k = pink_row_of(a);
        const uint32_t v = a >> 13;
        total += v - rows[k];
        rows[k] = v;
        out[i] = pink_sample_of(total + white);
    }
    x->row_total = total - pink_bias;
    x->rng = {s1, s2, s3};
    return w + 4;
}

void pinknoise_assist(pink_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Pink Noise");
}

} // namespace

VX_EXPORT int main() {
    // The creation arguments are a list that is not read.
    t_class* c = class_new("vx.pinknoise~", as_method(pinknoise_new), as_method(z_dsp_free),
                           long(sizeof(pink_noise_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(pinknoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(pinknoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    external_class = register_class(c);
    return 0;
}
