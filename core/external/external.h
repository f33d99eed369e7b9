// Conventions shared by every external: the entry points `main` and
// `ext_main`, handing routines to the host, assist texts and attribute
// declarations.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdio>

// The library's exports: its two entry points.
#if defined(_WIN32)
#define VX_EXPORT extern "C" __declspec(dllexport)
#else
#define VX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The class's registration, written `VX_MAIN { ... }` at the end of each
// object file. Hosts load a plug-in through `main` (the older interface) or
// `ext_main` (what current hosts look for first); the library exports both,
// each running the registration, and the class is registered once however
// often, and through whichever, the host calls them.
#define VX_MAIN                                                                                    \
    static void vx_register_class();                                                               \
    static bool vx_class_registered = false;                                                       \
    static void vx_register_class_once() {                                                         \
        if (vx_class_registered) return;                                                           \
        vx_class_registered = true;                                                                \
        vx_register_class();                                                                       \
    }                                                                                              \
    VX_EXPORT int main() {                                                                         \
        vx_register_class_once();                                                                  \
        return 0;                                                                                  \
    }                                                                                              \
    VX_EXPORT void ext_main(void*) {                                                               \
        vx_register_class_once();                                                                  \
    }                                                                                              \
    static void vx_register_class()

// Any routine, as the untyped pointer the host takes (the host calls it back
// with the signature the message declares). The detour through void(*)()
// marks the conversion as intended.
template <class F> inline method as_method(F* f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Registers a perform routine with its words, each passed as one t_int.
inline t_int to_word(const void* p) {
    return reinterpret_cast<t_int>(p);
}
inline t_int to_word(long n) {
    return t_int(n);
}
inline t_int to_word(int n) {
    return t_int(n);
}
template <class... W> inline void dsp_add_words(t_perfroutine f, W... words) {
    dsp_add(f, int(sizeof...(W)), to_word(words)...);
}

// Registers a 64-bit perform routine with the chain a dsp64 method receives:
// through the signal library's dsp_add64 where every host of the target has
// a 64-bit chain; on 32-bit Windows through the chain's "dsp_add64" message,
// so that the plug-in imports nothing that hosts without a 64-bit chain lack
// (every variadic word at pointer width).
inline void dsp_add64_routine(t_object* dsp64, void* x, t_perfroutine64 f) {
#if defined(VX_HOST_WIN32)
    object_method(dsp64, gensym("dsp_add64"), x, f, t_ptr_int(0), static_cast<void*>(nullptr));
#else
    dsp_add64(dsp64, static_cast<t_object*>(x), f, 0, nullptr);
#endif
}

// Writes an assist text; no text holds a percent sign, but the text is still
// passed as an argument rather than as the format.
inline void assist_write(char* s, const char* text) {
    std::snprintf(s, ASSIST_TEXT_MAX, "%s", text);
}

// Clip filter of an attribute: bounds and which of them apply.
struct attr_clip {
    double min, max;     // bounds
    long usemin, usemax; // 1 where the bound applies
};

// Declares an attribute on a field of the instance record, then its clip
// filter and its inspector order where given.
inline void declare_attr(t_class* c, const char* name, const char* type, std::size_t offset,
                         const attr_clip* clip = nullptr, const char* order = nullptr) {
    class_addattr(c, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset)));
    if (clip)
        attr_addfilter_clip(class_attr_get(c, gensym(name)), clip->min, clip->max, clip->usemin,
                            clip->usemax);
    if (order) class_attr_addattr_parse(c, name, "order", gensym("long"), 0, order);
}

// Registers a finished class in the box name space.
inline t_class* register_class(t_class* c) {
    class_dspinit(c);
    class_register(gensym("box"), c);
    return c;
}
