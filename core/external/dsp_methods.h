// The four routines the host's chains call for a signal class, `perform`,
// `perform64`, `dsp` and `dsp64`, built from the class's loop and the shape
// of its chain (dsp_routines), and the steps that every signal class's new
// routine and registration begin with (new_signal_object, signal_class_new,
// which registers dsp, assist and dsp64).
//
// The loop is the class's template over the sample type, instantiated for
// float and double:  loop(x, in_0, ..., in_k-1, out, n),  one vector for each
// signal inlet and one for the outlet. What a class reads in its dsp method,
// where it reads anything, is its `prepare(x, count, rate)`: the inlets'
// connection counts and the chain's rate (the first inlet's or the outlet's
// s_sr in the 32-bit chain, the dsp64 argument rounded to a float in the
// 64-bit one).
#pragma once

#include "external.h"
#include "numeric.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// A record of the chain's that a dsp method reads: the first (the first
// inlet's, or the outlet's where the class has no signal inlet) or the
// outlet's, which follows the inlets'.
enum class chain_record { first, outlet };

// What differs between the classes' dsp methods and perform routines.
struct dsp_layout {
    int inlets = 0;                           // signal inlets, each a vector before the outlet's
    chain_record size = chain_record::outlet; // whose s_n is the 32-bit routine's n
    chain_record rate = chain_record::outlet; // whose s_sr the 32-bit dsp hands to prepare
    bool skip_empty = false;                  // whether a vector of no samples skips the loop
};

namespace dsp_detail {
// The instance record a loop takes, and the number of its vectors.
template <class F> struct loop_of;
template <class Object, class... Args> struct loop_of<void (*)(Object*, Args...)> {
    using object = Object;
    static constexpr int vectors = int(sizeof...(Args)) - 1;
};
} // namespace dsp_detail

// The routines of a class whose chain has the layout L, whose loop is loop32
// in the 32-bit chain and loop64 in the 64-bit one, and whose dsp methods call
// prepare first where it is given.
template <dsp_layout L, auto loop32, auto loop64, auto prepare = nullptr> struct dsp_routines {
    using object = typename dsp_detail::loop_of<decltype(loop32)>::object;
    static_assert(dsp_detail::loop_of<decltype(loop32)>::vectors == L.inlets + 1 &&
                      dsp_detail::loop_of<decltype(loop64)>::vectors == L.inlets + 1,
                  "a loop takes one vector for each signal inlet and one for the outlet");
    using inlets = std::make_index_sequence<std::size_t(L.inlets)>;

    static constexpr int index_of(chain_record record) {
        return record == chain_record::first ? 0 : L.inlets;
    }
    static bool runs(const object* x, int32_t n) {
        return !object_disabled(x->ob) && (!L.skip_empty || n > 0);
    }

    // The words: the instance, each inlet's vector, the outlet's, n.
    template <std::size_t... I> static t_int* perform_words(t_int* w, std::index_sequence<I...>) {
        auto* x = reinterpret_cast<object*>(w[1]);
        const auto n = int32_t(w[L.inlets + 3]);
        if (runs(x, n))
            loop32(x, reinterpret_cast<const float*>(w[2 + I])...,
                   reinterpret_cast<float*>(w[L.inlets + 2]), n);
        return w + L.inlets + 4;
    }
    static t_int* perform(t_int* w) { return perform_words(w, inlets()); }

    template <std::size_t... I>
    static void perform64_vectors(object* x, double** ins, double** outs, int32_t n,
                                  std::index_sequence<I...>) {
        if (runs(x, n)) loop64(x, ins[I]..., outs[0], n);
    }
    static void perform64(t_object* ob, t_object*, double** ins, long, double** outs, long,
                          long sampleframes, long, void*) {
        perform64_vectors(reinterpret_cast<object*>(ob), ins, outs, int32_t(sampleframes),
                          inlets());
    }

    template <std::size_t... I>
    static void dsp_vectors(object* x, t_signal** sp, std::index_sequence<I...>) {
        dsp_add_words(perform, x, sp[I]->s_vec..., sp[L.inlets]->s_vec, sp[index_of(L.size)]->s_n);
    }
    static void dsp(object* x, t_signal** sp, short* count) {
        if constexpr (prepare != nullptr) prepare(x, count, sp[index_of(L.rate)]->s_sr);
        dsp_vectors(x, sp, inlets());
    }

    static void dsp64(object* x, t_object* chain, short* count, double samplerate, long, long) {
        if constexpr (prepare != nullptr) prepare(x, count, r(samplerate));
        dsp_add64_routine(chain, x, perform64);
    }
};

// The routines of a class without signal inlets: a source, whose 32-bit
// routine and dsp methods read the outlet's record.
template <auto loop32, auto loop64, auto prepare = nullptr>
using source_routines = dsp_routines<dsp_layout{}, loop32, loop64, prepare>;

// The start of every signal class's new routine: a new instance with its
// signal inlets set up, or null when the host has no memory for one.
template <class Object> Object* new_signal_object(t_class* c, long signal_inlets) {
    auto* x = static_cast<Object*>(object_alloc(c));
    if (x) z_dsp_setup(&x->ob, signal_inlets);
    return x;
}

// The start of every signal class's registration: the class, with its new
// and free routines, its record's size and its creation-argument type (none
// by default), then its dsp method, its assist method, which answers with
// the texts T, and its dsp64 method.
template <class Routines, const assist_texts& T, class New, class Free>
t_class* signal_class_new(const char* name, New* new_routine, Free* free_routine,
                          short argument_type = TYPE_END) {
    const long size = long(sizeof(typename Routines::object));
    t_class* c = argument_type == TYPE_END
                     ? class_new(name, as_method(new_routine), as_method(free_routine), size,
                                 nullptr, TYPE_END)
                     : class_new(name, as_method(new_routine), as_method(free_routine), size,
                                 nullptr, argument_type, TYPE_END);
    class_addmethod(c, as_method(Routines::dsp), "dsp", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(assist_from_texts<T>), "assist", TYPE_PRIVATE, TYPE_END);
    class_addmethod(c, as_method(Routines::dsp64), "dsp64", TYPE_PRIVATE, TYPE_END);
    return c;
}

// The seed message, `seed` with one long.
template <class Seed> void class_add_seed(t_class* c, Seed* seed_method) {
    class_addmethod(c, as_method(seed_method), "seed", TYPE_LONG, TYPE_END);
}

// The number messages: `float`, then `int` where the class takes one.
template <class Float> void class_add_float(t_class* c, Float* float_method) {
    class_addmethod(c, as_method(float_method), "float", TYPE_FLOAT, TYPE_END);
}
template <class Float, class Int>
void class_add_numbers(t_class* c, Float* float_method, Int* int_method) {
    class_add_float(c, float_method);
    class_addmethod(c, as_method(int_method), "int", TYPE_LONG, TYPE_END);
}

namespace dsp_detail {
template <class F> struct float_method_of;
template <class Object> struct float_method_of<void (*)(Object*, double)> {
    using object = Object;
};
} // namespace dsp_detail

// The int message of a class whose int does what its float message does with
// the number rounded to a float.
template <auto float_method>
void int_as_float(typename dsp_detail::float_method_of<decltype(float_method)>::object* x,
                  t_atom_long n) {
    float_method(x, double(float(n)));
}

// Both number messages of such a class.
template <auto float_method> void class_add_numbers_as_float(t_class* c) {
    class_add_numbers(c, float_method, int_as_float<float_method>);
}
