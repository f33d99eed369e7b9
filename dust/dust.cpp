// vx.dust~: random impulses with amplitudes uniform in [0, 1). Each sample
// independently carries an impulse with probability density / sample rate.
#include "dust/dust.h"

#include "core/external/external.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"

namespace {

struct dust_object {
    t_pxobject ob;             // host header
    int16_t density_connected; // nonzero while a signal is connected
    float density;             // mean impulses per second
    float threshold;           // probability of an impulse at one sample
    float scale;               // maps a draw below threshold to the amplitude
    float sample_duration;     // seconds per sample
    rng_state rng;             // the instance's generator
    uint64_t pending_seed;     // seed message waiting for the next vector, 0 if none
};

t_class* external_class = nullptr; // set once by main

constexpr int amplitude_factor = 1; // impulses span [0, 1)

void* dust_new(double density) {
    auto* x = static_cast<dust_object*>(object_alloc(external_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->density_connected = 0;
    x->density = r(density);
    x->sample_duration = dust_sample_duration(sys_getsr());
    update_threshold(x, amplitude_factor);
    x->pending_seed = 0;
    return x;
}

// The free routine is the host's z_dsp_free.

// One vector of n > 0 samples. The density is read before the first output
// sample is written. One draw per sample at every density, so the density
// never shifts the sequence of draws. The draws come in chunks of at most
// rng_block_max words, in the order single steps give them. threshold and
// scale are read at each sample: a message may change them while a vector
// is under way.
template <class Sample> void dust_loop(dust_object* x, const Sample* in, Sample* out, int32_t n) {
    rng_take_seed(x->pending_seed, x->rng);
    const float density = x->density_connected ? float(in[0]) : x->density;
    if (density != x->density) { // also when either is NaN
        x->density = density;
        update_threshold(x, amplitude_factor);
    }
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    uint32_t words[rng_block_max]; // the draws of one chunk of the vector
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = n - done < rng_block_max ? n - done : rng_block_max;
        rng_draw(s1, s2, s3, words, chunk);
        for (int32_t i = 0; i < chunk; ++i) {
            const float z = rng_unit_of(words[i]);
            // z / threshold, up to rounding.
            const float impulse = r(double(z) * double(x->scale));
            const uint32_t keep = z < x->threshold ? 0xFFFFFFFFu : 0u;
            out[done + i] = Sample(bits_float(float_bits(impulse) & keep));
        }
        done += chunk;
    }
    x->rng = {s1, s2, s3};
}

t_int* dust_perform(t_int* w) {
    auto* x = reinterpret_cast<dust_object*>(w[1]);
    const auto n = static_cast<int32_t>(w[4]);
    if (!object_disabled(x->ob) && n > 0)
        dust_loop(x, reinterpret_cast<const float*>(w[2]), reinterpret_cast<float*>(w[3]), n);
    return w + 5;
}

void dust_perform64(t_object* ob, t_object*, double** ins, long, double** outs, long,
                    long sampleframes, long, void*) {
    auto* x = reinterpret_cast<dust_object*>(ob);
    const auto n = static_cast<int32_t>(sampleframes);
    if (!object_disabled(x->ob) && n > 0) dust_loop(x, ins[0], outs[0], n);
}

// Takes the sample duration from the rate the chain runs at, so that the
// density keeps meaning impulses per second after the host changes its rate;
// at the rate of creation this recomputes the same values.
void dust_dsp(dust_object* x, t_signal** sp, short* count) {
    x->density_connected = count[0];
    x->sample_duration = dust_sample_duration(sp[1]->s_sr);
    update_threshold(x, amplitude_factor);
    dsp_add_words(dust_perform, x, sp[0]->s_vec, sp[1]->s_vec, sp[1]->s_n);
}

void dust_dsp64(dust_object* x, t_object* dsp64, short* count, double samplerate, long, long) {
    x->density_connected = count[0];
    x->sample_duration = dust_sample_duration(r(samplerate));
    update_threshold(x, amplitude_factor);
    dsp_add64_routine(dsp64, x, dust_perform64);
}

void dust_float(dust_object* x, double density) {
    x->density = r(density);
    update_threshold(x, amplitude_factor);
}

void dust_int(dust_object* x, t_atom_long density) {
    x->density = float(density);
    update_threshold(x, amplitude_factor);
}

// Restarts the generator at the next vector; nothing else changes.
void dust_seed(dust_object* x, t_atom_long seed) {
    rng_post_seed(x->pending_seed, uint32_t(seed));
}

void dust_assist(dust_object*, void*, long kind, long, char* s) {
    assist_write(s, kind == ASSIST_INLET ? dust_inlet_text : "(signal) Dust");
}

} // namespace

VX_MAIN {
    t_class* c = class_new("vx.dust~", as_method(dust_new), as_method(z_dsp_free),
                           long(sizeof(dust_object)), nullptr, TYPE_OPTIONAL_FLOAT, TYPE_END);
    class_addmethod(c, as_method(dust_dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(dust_assist), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(dust_float), "float", TYPE_FLOAT, TYPE_END);
    class_addmethod(c, as_method(dust_int), "int", TYPE_LONG, TYPE_END);
    class_addmethod(c, as_method(dust_dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(dust_seed), "seed", TYPE_LONG, TYPE_END);
    rng_block_prepare(); // the draw body, chosen here rather than in a perform routine
    external_class = register_class(c);
}
