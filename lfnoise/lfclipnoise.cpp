// vx.lfclipnoise~: +1 or -1 at random, held for one period of the frequency
// and then replaced. Segment lengths come from the sample rate truncated to a
// whole number.
#include "lfnoise/segments.h"

#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng.h"
#include "core/rng/rng_block.h"

namespace {

struct step_noise_object {
    t_pxobject ob;          // host header
    float freq;             // Hz, from the argument and float messages
    int16_t freq_connected; // nonzero while a signal is connected
    float level;            // the value being output
    float sample_rate;      // Hz
    int32_t counter;        // samples left in the current segment
    rng_state rng;          // the instance's generator
    uint64_t pending_seed;  // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

void* lfclipnoise_new(double freq) {
    auto* x = static_cast<step_noise_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    rng_init(x->rng, instance_seed_next());
    x->freq = lfnoise_creation_freq(freq);
    x->freq_connected = 0;
    x->counter = 0;
    x->sample_rate = sys_getsr();
    x->level = 0; // never output: the first sample starts a segment
    x->pending_seed = 0;
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples. A segment keeps the length it started with
// and runs across vectors; each segment start draws the next held value.
// The frequency, and so the length of any segment starting in this vector,
// is read before the first output sample is written.
template <class Sample>
void lfclipnoise_loop(step_noise_object* x, const Sample* in, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const float freq = vector_frequency(in, x->freq_connected, x->freq);
    const int32_t length = segment_length_whole_rate(x->sample_rate, freq, 1);
    int32_t counter = x->counter;
    float level = x->level;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    int32_t remaining = n;
    while (remaining > 0) {
        if (counter <= 0 && length == 1) {
            // A new value at every sample to the end of the vector: the draws
            // come in chunks, each converted as it stands.
            uint32_t words[rng_block_max];
            while (remaining > 0) {
                const int32_t chunk = remaining < rng_block_max ? remaining : rng_block_max;
                rng_draw(s1, s2, s3, words, chunk);
                for (int32_t i = 0; i < chunk; ++i)
                    out[i] = Sample(rng_sign_of(words[i]));
                level = rng_sign_of(words[chunk - 1]);
                out += chunk;
                remaining -= chunk;
            }
            break; // counter stays 0: the next sample starts a segment
        }
        if (counter <= 0) {
            counter = length;
            level = rng_sign_of(rng_step(s1, s2, s3));
        }
        const int32_t run = remaining < counter ? remaining : counter;
        for (int32_t i = 0; i < run; ++i)
            out[i] = Sample(level);
        out += run;
        remaining -= run;
        counter -= run;
    }
    x->counter = counter;
    x->level = level;
    x->rng = {s1, s2, s3};
}

t_int* lfclipnoise_perform(t_int* w) {
    auto* x = reinterpret_cast<step_noise_object*>(w[1]);
    const auto n = static_cast<int32_t>(w[4]);
    if (!object_disabled(x->ob) && n > 0)
        lfclipnoise_loop(x, reinterpret_cast<const float*>(w[2]), reinterpret_cast<float*>(w[3]),
                         n);
    return w + 5;
}

void lfclipnoise_perform64(t_object* ob, t_object*, double** ins, long, double** outs, long,
                           long sampleframes, long, void*) {
    auto* x = reinterpret_cast<step_noise_object*>(ob);
    const auto n = static_cast<int32_t>(sampleframes);
    if (!object_disabled(x->ob) && n > 0) lfclipnoise_loop(x, ins[0], outs[0], n);
}

void lfclipnoise_dsp(step_noise_object* x, t_signal** sp, short* count) {
    x->sample_rate = sp[0]->s_sr;
    x->freq_connected = count[0];
    dsp_add_words(lfclipnoise_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[1]->s_n);
}

void lfclipnoise_dsp64(step_noise_object* x, t_object* dsp64, short* count, double samplerate, long,
                       long) {
    x->sample_rate = r(samplerate);
    x->freq_connected = count[0];
    dsp_add64_routine(dsp64, x, lfclipnoise_perform64);
}

// Sets the frequency and nothing else; it applies from the next segment on.
void lfclipnoise_float(step_noise_object* x, double freq) {
    x->freq = r(freq);
}

// Restarts the generator at the next vector; nothing else changes, and the
// segment in progress carries on.
void lfclipnoise_seed(step_noise_object* x, t_atom_long seed) {
    rng_post_seed(x->pending_seed, uint32_t(seed));
}

void lfclipnoise_assist(step_noise_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? lfnoise_inlet_text : "(signal) lfclipnoise");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.lfclipnoise~", as_method(lfclipnoise_new), as_method(z_dsp_free),
                           long(sizeof(step_noise_object)), nullptr, TYPE_OPTIONAL_FLOAT, TYPE_END);
    class_addmethod(c, as_method(lfclipnoise_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(lfclipnoise_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(lfclipnoise_float), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(lfclipnoise_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(lfclipnoise_seed), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
