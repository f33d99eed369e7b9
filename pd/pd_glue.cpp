// The Pd side of the binding: the Pd class, its boxes, inlets, outlet and
// messages, and the signal chain. This half sees only Pd's headers and
// pd/bridge.h; the class's routines run in the host half.
extern "C" {
#include <m_pd.h>
#include <m_imp.h>
#include <g_canvas.h>
}

#include "pd/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Value that a secondary signal inlet's scalar holds while no number has
// arrived there since it was last looked at (a NaN of our own).
constexpr uint32_t no_number_bits = 0x7fa5c0deu;

bool is_no_number(t_float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u == no_number_bits;
}

t_float no_number() {
    t_float f;
    std::memcpy(&f, &no_number_bits, sizeof f);
    return f;
}

// One box.
struct vxpd_box {
    t_object obj;
    t_float main_scalar;            // left signal inlet's scalar (Pd's own use)
    void* record;                   // the class's instance record
    t_glist* canvas;                // the patch holding the box, for its connections
    int signal_inlets;              // from z_dsp_setup
    t_outlet* outlet;               // the signal outlet
    std::vector<t_float*>* scalars; // secondary signal inlets' scalars, from inlet 1
    unsigned pd_modes;              // Pd's float modes, read at the last dsp
    unsigned class_modes;           // the modes the class's routine runs in
};

// Any routine as the untyped pointer Pd takes; Pd calls it back with the
// signature its message declares.
template <class R, class F> R pd_routine(F* f) {
    return reinterpret_cast<R>(reinterpret_cast<void (*)()>(f));
}

t_class* pd_class = nullptr;
vxpd_class_info class_info{}; // what the class offers
const char* class_name = "";  // its name, kept for messages
bool inlets_known = false;    // the class's inlet layout is set up

vxpd_value to_value(const t_atom& a) {
    vxpd_value v{};
    if (a.a_type == A_FLOAT) {
        v.number = double(a.a_w.w_float);
    } else if (a.a_type == A_SYMBOL) {
        v.is_symbol = 1;
        v.text = a.a_w.w_symbol->s_name;
    } else {
        v.is_symbol = 1;
        v.text = "";
    }
    return v;
}

std::vector<vxpd_value> to_values(int argc, const t_atom* argv) {
    std::vector<vxpd_value> out;
    for (int i = 0; i < argc; ++i)
        out.push_back(to_value(argv[i]));
    return out;
}

// Numbers that reached a secondary signal inlet since the last look go to
// the class's number methods, with the inlet as proxy_getinlet's answer.
// The scalars' addresses are looked up once, when the inlets are made.
void deliver_scalars(vxpd_box* x) {
    if (!class_info.number_method) return;
    int k = 1;
    for (t_float* scalar : *x->scalars) {
        const int inlet = k++;
        if (!scalar || is_no_number(*scalar)) continue;
        const t_float v = *scalar;
        *scalar = no_number();
        vxpd_host_number(x->record, inlet, double(v), 0);
    }
}

// Pd runs with denormals flushed to zero and read as zero; the classes'
// arithmetic is specified without that. Every call into the class runs with
// the processor's default float modes, and Pd's come back afterwards.
#if defined(__x86_64__) || defined(__SSE__)
constexpr unsigned flush_bits = 0x8040u; // flush-to-zero, denormals-are-zero

unsigned float_modes() {
    unsigned m;
    __asm__ volatile("stmxcsr %0" : "=m"(m));
    return m;
}
void set_float_modes(unsigned m) {
    __asm__ volatile("ldmxcsr %0" : : "m"(m));
}
#else
constexpr unsigned flush_bits = 0;
unsigned float_modes() {
    return 0;
}
void set_float_modes(unsigned) {}
#endif

class default_float_modes {
  public:
    default_float_modes() : saved_(float_modes()) {
        if (saved_ & flush_bits) set_float_modes(saved_ & ~flush_bits);
    }
    ~default_float_modes() {
        if (saved_ & flush_bits) set_float_modes(saved_);
    }
    unsigned saved() const { return saved_; }

  private:
    unsigned saved_;
};

// Classes whose every output sample is the same with Pd's float modes as
// without, so that their perform routines go into Pd's chain as they are.
// Flush-to-zero and denormals-are-zero act only on float operations with a
// subnormal operand or result, and these never have one:
//   white, pink: (bits in [2, 4)) - 3 and (bits in [2, 4.25)) - 3, exact
//     multiples of 2^-22;
//   brown: steps and levels are multiples of 2^-25 within [-1.125, 1.125]
//     (a rounded sum or reflection stays one: floats from 2^-1 up are spaced
//     more coarsely), so each is 0 or at least 2^-25;
//   gray: an int32 converted to float (0 or at least 1 in magnitude) times
//     2^-31;
//   clip, lfclipnoise: +1 or -1 built from bits;
//   lfnoise0: held values as white's; the frequency input is only compared
//     with 0.001 (a subnormal is below it, read as 0 or not) before its use;
//   mantissamask: bit operations only, on the input's bit pattern.
// Every other class computes in float or double from its inputs and
// parameters, where a subnormal can arise, and runs in the default modes.
constexpr const char* classes_without_float_modes[] = {
    "vx.whitenoise~", "vx.pinknoise~",   "vx.brownnoise~", "vx.graynoise~",
    "vx.clipnoise~",  "vx.lfclipnoise~", "vx.lfnoise0~",   "vx.mantissamask~",
};

bool class_needs_float_modes() {
    for (const char* c : classes_without_float_modes)
        if (std::strcmp(c, class_name) == 0) return false;
    return true;
}

// The wrapper around a class's routine in Pd's chain: w[1] is the box, and
// the class's own words follow from w[2] (its routine, then its arguments),
// so the routine's result is the next entry of the chain. The float modes
// are those read at dsp: Pd sets its modes once, and calls dsp and the
// chain on the one thread, so that they are still Pd's at every call and
// switching to and from the class's costs no read of the register.
template <bool modes, bool scalars> t_int* vxpd_perform(t_int* w) {
    auto* x = reinterpret_cast<vxpd_box*>(w[1]);
    if constexpr (modes) set_float_modes(x->class_modes);
    if constexpr (scalars) deliver_scalars(x);
    t_int* next = reinterpret_cast<t_perfroutine>(w[2])(w + 2);
    if constexpr (modes) set_float_modes(x->pd_modes);
    return next;
}

// Signal connections into each inlet, then out of the outlet.
std::vector<short> connection_counts(vxpd_box* x) {
    std::vector<short> counts(size_t(x->signal_inlets) + 1, 0);
    if (!x->canvas) return counts;
    t_linetraverser t;
    linetraverser_start(&t, x->canvas);
    while (linetraverser_next(&t)) {
        if (t.tr_ob2 == &x->obj && t.tr_inno >= 0 && t.tr_inno < x->signal_inlets &&
            obj_issignaloutlet(t.tr_ob, t.tr_outno))
            ++counts[size_t(t.tr_inno)];
        if (t.tr_ob == &x->obj) ++counts[size_t(x->signal_inlets)];
    }
    return counts;
}

void vxpd_dsp(vxpd_box* x, t_signal** sp) {
    const default_float_modes modes;
    x->pd_modes = modes.saved();
    x->class_modes = x->pd_modes & ~flush_bits;
    deliver_scalars(x);
    const int n = x->signal_inlets;
    std::vector<float*> vectors;
    for (int k = 0; k <= n; ++k)
        vectors.push_back(sp[k]->s_vec);
    const std::vector<short> counts = connection_counts(x);
    vxpd_host_dsp(x->record, n, vectors.data(), sp[n]->s_n, float(sp[n]->s_sr), counts.data());
}

void* vxpd_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<vxpd_box*>(pd_new(pd_class));
    x->main_scalar = 0;
    x->record = nullptr;
    x->canvas = canvas_getcurrent();
    x->signal_inlets = 0;
    x->outlet = nullptr;
    x->scalars = new std::vector<t_float*>;
    x->pd_modes = x->class_modes = 0;
    const std::vector<vxpd_value> values = to_values(argc, argv);
    const default_float_modes modes;
    x->record = vxpd_host_new(x, int(values.size()), values.data());
    if (!x->record) {
        delete x->scalars;
        x->scalars = nullptr;
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    return x;
}

void vxpd_free(vxpd_box* x) {
    // Pd has taken the box out of the chain before it frees it.
    const default_float_modes modes;
    vxpd_host_free(x->record);
    x->record = nullptr;
    delete x->scalars;
    x->scalars = nullptr;
}

void vxpd_float(vxpd_box* x, t_floatarg f) {
    const default_float_modes modes;
    vxpd_host_number(x->record, 0, double(f), 0);
}

void vxpd_int(vxpd_box* x, t_floatarg f) {
    const default_float_modes modes;
    vxpd_host_number(x->record, 0, double(f), 1);
}

// Named messages (seed, attribute settings `name value`), lists spread over
// the inlets as Pd does, and an error for anything else.
void vxpd_anything(vxpd_box* x, t_symbol* s, int argc, t_atom* argv) {
    const default_float_modes modes;
    if (s == &s_list && class_info.number_method) {
        // Right to left, so that the left inlet's number comes last.
        const int inlets = x->signal_inlets > 1 ? x->signal_inlets : 1;
        const int n = argc < inlets ? argc : inlets;
        for (int i = 0; i < n; ++i)
            if (argv[i].a_type != A_FLOAT) {
                pd_error(x, "%s: list needs numbers", class_name);
                return;
            }
        for (int i = n - 1; i >= 0; --i)
            vxpd_host_number(x->record, i, double(argv[i].a_w.w_float), 0);
        return;
    }
    const std::vector<vxpd_value> values = to_values(argc, argv);
    if (vxpd_host_message(x->record, s->s_name, int(values.size()), values.data())) return;
    pd_error(x, "%s: no method for '%s'", class_name, s->s_name);
}

} // namespace

extern "C" {

void vxpd_glue_make_class(const vxpd_class_info* info) {
    class_info = *info;
    class_name = gensym(info->name)->s_name;
    pd_class =
        class_new(gensym(info->name), pd_routine<t_newmethod>(vxpd_new),
                  pd_routine<t_method>(vxpd_free), sizeof(vxpd_box), CLASS_DEFAULT, A_GIMME, 0);
    class_addmethod(pd_class, pd_routine<t_method>(vxpd_dsp), gensym("dsp"), A_CANT, 0);
    if (info->number_method)
        class_addmethod(pd_class, pd_routine<t_method>(vxpd_int), gensym("int"), A_FLOAT, 0);
    class_addanything(pd_class, pd_routine<t_method>(vxpd_anything));
}

void vxpd_glue_signal_inlets(void* box, int count) {
    auto* x = static_cast<vxpd_box*>(box);
    if (!x) return;
    // The class learns from its first box whether its left inlet takes
    // signals; the float method goes in after that, so that it replaces
    // Pd's scalar store rather than being replaced by it.
    if (!inlets_known) {
        if (count > 0) class_domainsignalin(pd_class, int(offsetof(vxpd_box, main_scalar)));
        if (class_info.number_method) class_addfloat(pd_class, pd_routine<t_method>(vxpd_float));
        inlets_known = true;
    }
    x->signal_inlets = count;
    for (int k = 1; k < count; ++k) {
        signalinlet_new(&x->obj, 0);
        t_float* scalar = obj_findsignalscalar(&x->obj, k);
        if (scalar) *scalar = no_number();
        x->scalars->push_back(scalar);
    }
}

void vxpd_glue_signal_outlet(void* box) {
    auto* x = static_cast<vxpd_box*>(box);
    if (x && !x->outlet) x->outlet = outlet_new(&x->obj, &s_signal);
}

void vxpd_glue_dsp_add(void* box, const intptr_t* routine_and_words, int count) {
    auto* x = static_cast<vxpd_box*>(box);
    if (!x || count < 1) return;
    // The class's routine goes into the chain itself unless it needs the
    // default float modes and Pd's differ from them (read at this dsp), or
    // numbers for secondary signal inlets are to be delivered before each
    // vector; then a wrapper calls it, with the class's words after the box.
    static const bool class_needs_modes = class_needs_float_modes();
    const bool modes = class_needs_modes && x->class_modes != x->pd_modes;
    const bool scalars = class_info.number_method && x->signal_inlets > 1;
    if (!modes && !scalars) {
        dsp_addv(reinterpret_cast<t_perfroutine>(routine_and_words[0]), count - 1,
                 reinterpret_cast<t_int*>(const_cast<intptr_t*>(routine_and_words + 1)));
        return;
    }
    std::vector<t_int> words(size_t(count) + 1);
    words[0] = reinterpret_cast<t_int>(x);
    std::copy(routine_and_words, routine_and_words + count, words.begin() + 1);
    const t_perfroutine wrapper =
        modes ? (scalars ? vxpd_perform<true, true> : vxpd_perform<true, false>)
              : vxpd_perform<false, true>;
    dsp_addv(wrapper, count + 1, words.data());
}

void vxpd_glue_post(void* box, int is_error, const char* text) {
    if (is_error)
        pd_error(box, "%s", text);
    else
        post("%s", text);
}

float vxpd_glue_samplerate(void) {
    return float(sys_getsr());
}

// Called by the external's Pd entry.
void vxpd_setup(void) {
    const default_float_modes modes;
    if (vxpd_host_load() != 0) post("vx: the class did not register itself");
}

} // extern "C"
