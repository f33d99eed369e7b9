// Conventions shared by every external: the entry points `main` and
// `ext_main`, handing routines to the host, assist texts and attribute
// declarations.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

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

// A class's assist texts: its outlet's, and its inlets', either one text for
// every inlet or one for each of two, with nothing written beyond them.
struct assist_texts {
    const char* outlet;    // for any request that is not an inlet's
    const char* inlets[2]; // the second null where the first serves every inlet
};

// The assist method of a class whose texts are T.
template <const assist_texts& T>
void assist_from_texts(void*, void*, long kind, long index, char* s) {
    if (kind != ASSIST_INLET)
        assist_write(s, T.outlet);
    else if (!T.inlets[1])
        assist_write(s, T.inlets[0]);
    else if (index == 0 || index == 1)
        assist_write(s, T.inlets[index]);
}

// Posts an error on the console for the instance the first time only; said
// is the instance's record of it.
inline void error_once(void* x, int32_t& said, const char* text) {
    if (said) return;
    said = 1;
    object_error(x, "%s", text);
}

// Clip filter of an attribute: bounds and which of them apply.
struct attr_clip {
    double min, max;     // bounds
    long usemin, usemax; // 1 where the bound applies
};

// An attribute's type name and the position of its field in the record.
struct attr_field {
    const char* type;
    std::size_t offset;
};

// The field's type name and position, after a check at compile time that the
// field is exactly what the host writes for that type on this target: a
// "long" field a C long, 4 or 8 bytes by target, "float32" a float, "char"
// one byte. A narrower field would have its neighbour overwritten.
template <class Field, std::size_t TypeWidth, bool TypeIsFloat>
constexpr attr_field checked_attr_field(const char* type, std::size_t offset) {
    static_assert(TypeWidth != 0, "the host knows no attribute type of this name");
    static_assert(sizeof(Field) == TypeWidth && std::is_floating_point_v<Field> == TypeIsFloat,
                  "an attribute's field must be what the host writes for its type on this target");
    return {type, offset};
}
#define ATTR_FIELD(record, field, type)                                                            \
    checked_attr_field<decltype(record::field), attr_type_width(type), attr_type_is_float(type)>(  \
        type, offsetof(record, field))

// A "long" attribute's value as the objects compute with it: a 32-bit
// integer, as a host with a 32-bit long stores it. Where long is wider a value
// beyond the 32-bit range saturates at its bounds, so that every target
// computes alike.
inline int32_t attr_long_value(long v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Declares an attribute on a field of the instance record, then its clip
// filter and its inspector order where given.
inline void declare_attr(t_class* c, const char* name, attr_field field,
                         const attr_clip* clip = nullptr, const char* order = nullptr) {
    class_addattr(
        c, attr_offset_new(name, gensym(field.type), 0, nullptr, nullptr, long(field.offset)));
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
