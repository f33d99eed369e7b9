// vx.pinknoise~: sixteen rows of held random values, one of them refreshed
// per sample (row k with probability about 2^-(k+1)), plus a fresh white term;
// their sum becomes a float sample by building its bit pattern.
#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"
#include "noise/colours.h"

#include <algorithm>

namespace {

struct pink_noise_object {
    t_pxobject ob;            // host header
    uint32_t rows[pink_rows]; // held values, each a generator output >> 13
    uint32_t row_total;       // the sum of rows
    rng_state rng;            // the instance's generator
    uint64_t pending_seed;    // seed message waiting for the next vector, 0 if none
};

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
    x->pending_seed = 0;
    return x;
}

// Two draws per sample, a chunk at a time: the first picks and refills a row,
// the second is the white term, so each sample includes its refilled row.
template <class Sample> void pinknoise_loop(pink_noise_object* x, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    uint32_t* rows = x->rows;
    uint32_t total = x->row_total + pink_bias;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    uint32_t words[rng_block_max];
    for (int32_t done = 0; done < n; done += rng_block_max / 2) {
        const int32_t k = std::min(n - done, rng_block_max / 2);
        rng_draw(s1, s2, s3, words, 2 * k);
        for (int32_t i = 0; i < k; ++i) {
            const uint32_t a = words[2 * i];
            const uint32_t white = words[2 * i + 1] >> 13;
            const int row = pink_row_of(a);
            const uint32_t v = a >> 13;
            total += v - rows[row];
            rows[row] = v;
            out[done + i] = Sample(pink_sample_of(total + white));
        }
    }
    x->row_total = total - pink_bias;
    x->rng = {s1, s2, s3};
}

t_int* pinknoise_perform(t_int* w) {
    auto* x = reinterpret_cast<pink_noise_object*>(w[1]);
    if (!object_disabled(x->ob))
        pinknoise_loop(x, reinterpret_cast<float*>(w[2]), static_cast<int32_t>(w[3]));
    return w + 4;
}

void pinknoise_perform64(t_object* x, t_object*, double**, long, double** outs, long,
                         long sampleframes, long, void*) {
    auto* self = reinterpret_cast<pink_noise_object*>(x);
    if (!object_disabled(self->ob))
        pinknoise_loop(self, outs[0], static_cast<int32_t>(sampleframes));
}

void pinknoise_dsp(pink_noise_object* x, t_signal** sp, short*) {
    dsp_add_words(pinknoise_perform, x, sp[0]->s_vec, sp[0]->s_n);
}

void pinknoise_dsp64(pink_noise_object* x, t_object* dsp64, short*, double, long, long) {
    dsp_add64_routine(dsp64, x, pinknoise_perform64);
}

// Restarts the generator at the next vector; the rows keep their values.
void pinknoise_seed(pink_noise_object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}

void pinknoise_assist(pink_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? "Ignore this inlet" : "(signal) Pink Noise");
}

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    t_class* c = class_new("vx.pinknoise~", as_method(pinknoise_new), as_method(z_dsp_free),
                           long(sizeof(pink_noise_object)), nullptr, TYPE_LIST, TYPE_END);
    class_addmethod(c, as_method(pinknoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(pinknoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(pinknoise_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(pinknoise_seed), "seed", TYPE_LONG, TYPE_END);
    external_class = register_class(c);
}
