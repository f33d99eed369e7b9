// vxrecord~ ARRAY: writes its input into ARRAY from the first signal vector
// on, every sample as it is (tabwrite~ zeroes tiny, huge and non-finite
// samples and turns -0 into 0), and stops when the array is full. Used by
// the renderer that runs the objects inside Pd.
extern "C" {
#include <m_pd.h>
}

#include <cstring>

namespace {

t_class* record_class = nullptr;

struct vxrecord {
    t_object obj;
    t_float scalar;  // left inlet's scalar
    t_symbol* array; // the array written
    t_word* words;   // its elements, found at dsp time
    int size;        // its length
    int done;        // samples written
};

t_int* record_perform(t_int* w) {
    auto* x = reinterpret_cast<vxrecord*>(w[1]);
    const auto* in = reinterpret_cast<const t_sample*>(w[2]);
    const int n = int(w[3]);
    for (int i = 0; i < n && x->words && x->done < x->size; ++i)
        x->words[x->done++].w_float = in[i];
    return w + 4;
}

void record_dsp(vxrecord* x, t_signal** sp) {
    x->words = nullptr;
    x->size = 0;
    auto* a = reinterpret_cast<t_garray*>(pd_findbyclass(x->array, garray_class));
    if (!a || !garray_getfloatwords(a, &x->size, &x->words)) {
        pd_error(x, "vxrecord~: no array %s", x->array->s_name);
        x->words = nullptr;
        x->size = 0;
        return;
    }
    dsp_add(record_perform, 3, x, sp[0]->s_vec, t_int(sp[0]->s_n));
}

void* record_new(t_symbol* array) {
    auto* x = reinterpret_cast<vxrecord*>(pd_new(record_class));
    x->scalar = 0;
    x->array = array;
    x->words = nullptr;
    x->size = 0;
    x->done = 0;
    return x;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void vxrecord_tilde_setup(void) {
    record_class = class_new(gensym("vxrecord~"), reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)()>(record_new)),
                             nullptr, sizeof(vxrecord), CLASS_DEFAULT, A_DEFSYM, 0);
    CLASS_MAINSIGNALIN(record_class, vxrecord, scalar);
    class_addmethod(record_class, reinterpret_cast<t_method>(reinterpret_cast<void (*)()>(record_dsp)), gensym("dsp"), A_CANT,
                    0);
}
