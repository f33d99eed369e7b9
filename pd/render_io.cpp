// Signal input and output for rendering inside Pd, loaded with -lib vxrender:
//   [vxplay~ FILE N]   plays N samples of raw 32-bit floats from FILE, from
//                      the first signal vector on, then zeros;
//   [vxrecord~ FILE N] records its first N input samples and writes them to
//                      FILE as raw 32-bit floats, on a bang to
//                      "vxrecord-write" or when the box goes.
// Samples are copied as they are: tabwrite~ zeroes samples below 2^-64 or
// from 2^64 up in magnitude, NaN and infinities, and turns -0 into 0, and
// soundfiler loses denormals under Pd's flush-to-zero float modes.
extern "C" {
#include <m_pd.h>
}

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

template <class R, class F> R pd_routine(F* f) {
    return reinterpret_cast<R>(reinterpret_cast<void (*)()>(f));
}

t_class* play_class = nullptr;
t_class* record_class = nullptr;

struct vxplay {
    t_object obj;
    std::vector<t_sample>* samples;
    size_t position; // next sample to play
};

struct vxrecord {
    t_object obj;
    t_float scalar; // left inlet's scalar
    t_symbol* file;
    std::vector<t_sample>* samples;
    size_t done;  // samples recorded
    bool written; // the file exists
};

size_t sample_count(t_floatarg n) {
    return n > 0 ? size_t(n) : 0;
}

t_int* play_perform(t_int* w) {
    auto* x = reinterpret_cast<vxplay*>(w[1]);
    auto* out = reinterpret_cast<t_sample*>(w[2]);
    const size_t n = size_t(w[3]);
    const size_t left = x->samples->size() - x->position;
    const size_t k = n < left ? n : left;
    if (k) std::memcpy(out, x->samples->data() + x->position, k * sizeof(t_sample));
    if (k < n) std::memset(out + k, 0, (n - k) * sizeof(t_sample));
    x->position += k;
    return w + 4;
}

void play_dsp(vxplay* x, t_signal** sp) {
    dsp_add(play_perform, 3, x, sp[0]->s_vec, t_int(sp[0]->s_n));
}

void* play_new(t_symbol* file, t_floatarg count) {
    auto* x = reinterpret_cast<vxplay*>(pd_new(play_class));
    x->samples = new std::vector<t_sample>(sample_count(count), 0);
    x->position = 0;
    outlet_new(&x->obj, &s_signal);
    if (FILE* f = std::fopen(file->s_name, "rb")) {
        const size_t got = std::fread(x->samples->data(), sizeof(t_sample), x->samples->size(), f);
        std::fclose(f);
        if (got != x->samples->size()) pd_error(x, "vxplay~: %s is short", file->s_name);
    } else {
        pd_error(x, "vxplay~: cannot read %s", file->s_name);
    }
    return x;
}

void play_free(vxplay* x) {
    delete x->samples;
}

t_int* record_perform(t_int* w) {
    auto* x = reinterpret_cast<vxrecord*>(w[1]);
    const auto* in = reinterpret_cast<const t_sample*>(w[2]);
    const size_t n = size_t(w[3]);
    const size_t left = x->samples->size() - x->done;
    const size_t k = n < left ? n : left;
    if (k) std::memcpy(x->samples->data() + x->done, in, k * sizeof(t_sample));
    x->done += k;
    return w + 4;
}

void record_dsp(vxrecord* x, t_signal** sp) {
    dsp_add(record_perform, 3, x, sp[0]->s_vec, t_int(sp[0]->s_n));
}

void record_write(vxrecord* x) {
    if (x->written) return;
    x->written = true;
    FILE* f = std::fopen(x->file->s_name, "wb");
    const size_t n = x->samples->size();
    if (!f || std::fwrite(x->samples->data(), sizeof(t_sample), n, f) != n)
        pd_error(x, "vxrecord~: cannot write %s", x->file->s_name);
    if (f && std::fclose(f) != 0) pd_error(x, "vxrecord~: cannot write %s", x->file->s_name);
}

void* record_new(t_symbol* file, t_floatarg count) {
    auto* x = reinterpret_cast<vxrecord*>(pd_new(record_class));
    x->scalar = 0;
    x->file = file;
    x->samples = new std::vector<t_sample>(sample_count(count), 0);
    x->done = 0;
    x->written = false;
    pd_bind(&x->obj.ob_pd, gensym("vxrecord-write"));
    return x;
}

void record_free(vxrecord* x) {
    pd_unbind(&x->obj.ob_pd, gensym("vxrecord-write"));
    record_write(x);
    delete x->samples;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void vxrender_setup(void) {
    play_class = class_new(gensym("vxplay~"), pd_routine<t_newmethod>(play_new),
                           pd_routine<t_method>(play_free), sizeof(vxplay), CLASS_DEFAULT, A_DEFSYM,
                           A_DEFFLOAT, 0);
    class_addmethod(play_class, pd_routine<t_method>(play_dsp), gensym("dsp"), A_CANT, 0);
    record_class = class_new(gensym("vxrecord~"), pd_routine<t_newmethod>(record_new),
                             pd_routine<t_method>(record_free), sizeof(vxrecord), CLASS_DEFAULT,
                             A_DEFSYM, A_DEFFLOAT, 0);
    // CLASS_MAINSIGNALIN's offset, without its null-pointer arithmetic.
    class_domainsignalin(record_class, int(offsetof(vxrecord, scalar)));
    class_addmethod(record_class, pd_routine<t_method>(record_dsp), gensym("dsp"), A_CANT, 0);
    class_addbang(record_class, pd_routine<t_method>(record_write));
}
