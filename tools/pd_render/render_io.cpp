// Signal input and output for rendering inside Pd, loaded with -lib vxrender:
//   [vxplay~ FILE]          plays raw 32-bit floats from FILE (a FIFO that
//                           the renderer feeds), from the first signal vector
//                           on, then zeros once it ends;
//   [vxrecord~ FILE HI LO]  writes its first HI * 2^24 + LO input samples to
//                           FILE (a FIFO that the renderer drains) as raw
//                           32-bit floats, vector by vector. The count comes
//                           in two parts because Pd's floats hold whole
//                           numbers exactly only up to 2^24.
// Both stream: the memory of a render does not grow with its length. Once
// every recorder has written its count, Pd quits; a recorder whose box goes
// (its cell cleared) closes its file early, and the renderer reads zeros
// from there.
// Samples are copied as they are: tabwrite~ zeroes samples below 2^-64 or
// from 2^64 up in magnitude, NaN and infinities, and turns -0 into 0, and
// soundfiler loses denormals under Pd's flush-to-zero float modes.
extern "C" {
#include <m_pd.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

template <class R, class F> R pd_routine(F* f) {
    return reinterpret_cast<R>(reinterpret_cast<void (*)()>(f));
}

t_class* play_class = nullptr;
t_class* record_class = nullptr;
int recording = 0;             // recorders that have not written their count
t_clock* quit_clock = nullptr; // quits Pd once none is left

struct vxplay {
    t_object obj;
    int fd; // -1 once the input ended
};

struct vxrecord {
    t_object obj;
    t_float scalar; // left inlet's scalar
    int fd;         // -1 once done
    uint64_t left;  // samples still to write
};

// Reads n bytes; fewer at the end of the input.
size_t read_full(int fd, char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    return got;
}

bool write_full(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

t_int* play_perform(t_int* w) {
    auto* x = reinterpret_cast<vxplay*>(w[1]);
    auto* out = reinterpret_cast<t_sample*>(w[2]);
    const size_t n = size_t(w[3]);
    size_t got = 0;
    if (x->fd >= 0) {
        got =
            read_full(x->fd, reinterpret_cast<char*>(out), n * sizeof(t_sample)) / sizeof(t_sample);
        if (got < n) {
            ::close(x->fd);
            x->fd = -1;
        }
    }
    if (got < n) std::memset(out + got, 0, (n - got) * sizeof(t_sample));
    return w + 4;
}

void play_dsp(vxplay* x, t_signal** sp) {
    dsp_add(play_perform, 3, x, sp[0]->s_vec, t_int(sp[0]->s_n));
}

void* play_new(t_symbol* file) {
    auto* x = reinterpret_cast<vxplay*>(pd_new(play_class));
    outlet_new(&x->obj, &s_signal);
    do
        x->fd = ::open(file->s_name, O_RDONLY | O_CLOEXEC);
    while (x->fd < 0 && errno == EINTR);
    if (x->fd < 0) pd_error(x, "vxplay~: cannot read %s", file->s_name);
    return x;
}

void play_free(vxplay* x) {
    if (x->fd >= 0) ::close(x->fd);
}

void quit_tick(void*) {
    if (recording > 0) return;
    if (t_pd* pd = gensym("pd")->s_thing) {
        t_atom off;
        SETFLOAT(&off, 0);
        pd_typedmess(pd, gensym("dsp"), 1, &off);
        pd_typedmess(pd, gensym("quit"), 0, nullptr);
    }
}

// The recorder is done: its file closes, and the last one done quits Pd.
void record_done(vxrecord* x) {
    if (x->fd < 0) return;
    ::close(x->fd);
    x->fd = -1;
    if (--recording == 0 && quit_clock) clock_delay(quit_clock, 0);
}

t_int* record_perform(t_int* w) {
    auto* x = reinterpret_cast<vxrecord*>(w[1]);
    const auto* in = reinterpret_cast<const t_sample*>(w[2]);
    const uint64_t n = uint64_t(w[3]);
    if (x->fd < 0) return w + 4;
    const uint64_t k = n < x->left ? n : x->left;
    if (k && !write_full(x->fd, reinterpret_cast<const char*>(in), size_t(k) * sizeof(t_sample)))
        x->left = k; // the renderer is gone: stop here
    x->left -= k;
    if (x->left == 0) record_done(x);
    return w + 4;
}

void record_dsp(vxrecord* x, t_signal** sp) {
    dsp_add(record_perform, 3, x, sp[0]->s_vec, t_int(sp[0]->s_n));
}

uint64_t part(t_floatarg v) {
    return v > 0 ? uint64_t(v) : 0;
}

void* record_new(t_symbol* file, t_floatarg high, t_floatarg low) {
    auto* x = reinterpret_cast<vxrecord*>(pd_new(record_class));
    x->scalar = 0;
    x->left = part(high) * (uint64_t(1) << 24) + part(low);
    do
        x->fd = ::open(file->s_name, O_WRONLY | O_CLOEXEC);
    while (x->fd < 0 && errno == EINTR);
    if (x->fd < 0) {
        pd_error(x, "vxrecord~: cannot write %s", file->s_name);
    } else if (x->left == 0) {
        ::close(x->fd);
        x->fd = -1;
    } else {
        ++recording;
    }
    return x;
}

void record_free(vxrecord* x) {
    record_done(x);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void vxrender_setup(void) {
    play_class =
        class_new(gensym("vxplay~"), pd_routine<t_newmethod>(play_new),
                  pd_routine<t_method>(play_free), sizeof(vxplay), CLASS_DEFAULT, A_DEFSYM, 0);
    class_addmethod(play_class, pd_routine<t_method>(play_dsp), gensym("dsp"), A_CANT, 0);
    record_class = class_new(gensym("vxrecord~"), pd_routine<t_newmethod>(record_new),
                             pd_routine<t_method>(record_free), sizeof(vxrecord), CLASS_DEFAULT,
                             A_DEFSYM, A_DEFFLOAT, A_DEFFLOAT, 0);
    // CLASS_MAINSIGNALIN's offset, without its null-pointer arithmetic.
    class_domainsignalin(record_class, int(offsetof(vxrecord, scalar)));
    class_addmethod(record_class, pd_routine<t_method>(record_dsp), gensym("dsp"), A_CANT, 0);
    quit_clock = clock_new(nullptr, pd_routine<t_method>(quit_tick));
}
