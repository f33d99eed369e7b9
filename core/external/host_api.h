// The host operations an external may call, and the records the host hands
// it. This is the only host header the externals include; building against
// another implementation of the host means replacing this file and the
// libraries linked, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {

// Type codes for creation arguments and method arguments.
enum : short {
    TYPE_END = 0,            // ends a type list
    TYPE_LONG = 1,           // one integer
    TYPE_FLOAT = 2,          // one float
    TYPE_SYMBOL = 3,         // one symbol
    TYPE_OPTIONAL_LONG = 5,  // one integer, 0 when absent
    TYPE_OPTIONAL_FLOAT = 6, // one float, 0 when absent
    TYPE_LIST = 8,           // symbol, count and atom array
    TYPE_PRIVATE = 9,        // called by the host only
};

enum : long { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

// Size of the buffer the host passes to an assist method.
constexpr int ASSIST_TEXT_MAX = 500;

// ---------------------------------------------------------------- targets
// The records below are laid out as the host publishes them for each
// target; the asserts at the end of this block pin every size and
// offset, in every build of every target.
//   Win32: 32-bit Windows (.mxe): long and pointers 32-bit, atoms hold a
//          32-bit long and a float.
//   Win64: 64-bit Windows (.mxe64): pointers 64-bit, long 32-bit, atoms hold
//          a 64-bit integer and a double.
//   LP64:  Linux and macOS: pointers and long 64-bit, atoms as on Win64;
//          on macOS (.mxo, arm64 and x86_64) the records are naturally
//          aligned, with no packing pragma, as the host publishes them there.
//   Wasm32: the browser binding (web/): pointers and long 32-bit, records
//          as on Win32 but naturally aligned, atoms as on Win64, so that
//          numbers reach the objects as in the LP64 host.
#if defined(_WIN64)
#define VX_HOST_WIN64 1
#elif defined(_WIN32)
#define VX_HOST_WIN32 1
#elif defined(__APPLE__) && defined(__LP64__)
#define VX_HOST_LP64 1
#define VX_HOST_MACOS 1
#elif defined(__LP64__)
#define VX_HOST_LP64 1
#elif defined(__wasm32__)
#define VX_HOST_WASM32 1
#else
#error "no host ABI is declared for this target"
#endif

typedef intptr_t t_ptr_int;    // pointer-sized integer
typedef uintptr_t t_ptr_uint;  // pointer-sized unsigned integer
typedef t_ptr_uint t_ptr_size; // size of a memory block
typedef char* t_ptr;           // memory block of the host's allocator
typedef t_ptr_int t_int;       // one word of a perform list
#if defined(VX_HOST_WIN32)
typedef long t_atom_long;   // integer held by an atom
typedef float t_atom_float; // float held by an atom
#elif defined(VX_HOST_WASM32)
typedef int64_t t_atom_long;
typedef double t_atom_float;
#else
typedef t_ptr_int t_atom_long;
typedef double t_atom_float;
#endif
typedef t_atom_long t_max_err; // result code of a host operation, 0 for success
typedef float t_sample;        // sample of the 32-bit signal chain

// On 32-bit Windows the host packs its records to 2 bytes; elsewhere they
// have natural alignment.
#if defined(VX_HOST_WIN32)
#pragma pack(push, 2)
#endif

// Header of every host object.
struct t_object {
    void* o_messlist;  // host: the class's messages
    t_ptr_int o_magic; // host: validity mark (a long on 32-bit targets)
    void* o_inlet;     // host: first inlet
    void* o_outlet;    // host: first outlet
};

// Header of every signal object; an external's record starts with one.
struct t_pxobject {
    t_object z_ob;   // host
    long z_in;       // host
    void* z_proxy;   // host: inlet proxies
    long z_disabled; // nonzero while the host has disabled the object
    short z_count;   // host: number of signal inlets
    short z_misc;    // host: signal flags
};

struct t_symbol {
    char* s_name;      // the text
    t_object* s_thing; // host: object bound to the symbol
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    t_symbol* w_sym;
    t_object* w_obj;
};

struct t_atom {
    short a_type; // TYPE_LONG, TYPE_FLOAT or TYPE_SYMBOL
    union word a_w;
};

// Signal record as handed to a dsp method. The host allocates the records
// and hands them over by pointer; the externals read s_n, s_vec and s_sr.
struct t_signal {
    long s_n;             // vector size
    t_sample* s_vec;      // the samples
    float s_sr;           // sample rate in Hz
    t_signal* s_next;     // host
    t_signal* s_nextused; // host
    short s_refcount;     // host
    short s_size;         // host
    char* s_ptr;          // host
};

#if defined(VX_HOST_WIN32)
#pragma pack(pop)
#endif

struct t_class;

typedef t_int* (*t_perfroutine)(t_int* w); // perform routine
typedef void* (*method)(...);              // any routine handed to the host
// Perform routine of the 64-bit signal chain: instance, chain, input vectors
// and their count, output vectors and their count, frames, flags, user word.
typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins,
                                double** outs, long numouts, long sampleframes, long flags,
                                void* userparam);

// Sizes and offsets of the records, per target.
#if defined(VX_HOST_WIN32) || defined(VX_HOST_WASM32)
static_assert(sizeof(void*) == 4 && sizeof(long) == 4, "32-bit targets: 32-bit pointers and long");
static_assert(sizeof(t_object) == 16);
static_assert(sizeof(t_pxobject) == 32);
static_assert(offsetof(t_pxobject, z_in) == 16);
static_assert(offsetof(t_pxobject, z_proxy) == 20);
static_assert(offsetof(t_pxobject, z_disabled) == 24);
static_assert(offsetof(t_pxobject, z_count) == 28);
static_assert(offsetof(t_pxobject, z_misc) == 30);
static_assert(sizeof(t_symbol) == 8);
static_assert(offsetof(t_signal, s_n) == 0 && offsetof(t_signal, s_vec) == 4);
static_assert(offsetof(t_signal, s_sr) == 8 && offsetof(t_signal, s_next) == 12);
static_assert(offsetof(t_signal, s_nextused) == 16 && offsetof(t_signal, s_refcount) == 20);
static_assert(offsetof(t_signal, s_size) == 22 && offsetof(t_signal, s_ptr) == 24);
static_assert(sizeof(t_signal) == 28);
#endif
#if defined(VX_HOST_WIN32)
static_assert(sizeof(t_atom) == 6 && offsetof(t_atom, a_type) == 0 && offsetof(t_atom, a_w) == 2);
static_assert(sizeof(t_atom[3]) == 18, "an atom array has a stride of 6 bytes");
static_assert(sizeof(t_atom_long) == 4 && sizeof(t_atom_float) == 4);
#elif defined(VX_HOST_WASM32)
static_assert(sizeof(t_atom) == 16 && offsetof(t_atom, a_type) == 0 && offsetof(t_atom, a_w) == 8);
static_assert(sizeof(t_atom[3]) == 48, "an atom array has a stride of 16 bytes");
static_assert(sizeof(t_atom_long) == 8 && sizeof(t_atom_float) == 8);
#else
static_assert(sizeof(void*) == 8, "64-bit targets: 64-bit pointers");
static_assert(sizeof(t_object) == 32);
static_assert(offsetof(t_object, o_inlet) == 16);
static_assert(offsetof(t_pxobject, z_in) == 32);
static_assert(offsetof(t_pxobject, z_proxy) == 40);
static_assert(offsetof(t_pxobject, z_disabled) == 48);
static_assert(sizeof(t_atom) == 16 && offsetof(t_atom, a_type) == 0 && offsetof(t_atom, a_w) == 8);
static_assert(sizeof(t_atom[3]) == 48, "an atom array has a stride of 16 bytes");
static_assert(sizeof(t_atom_long) == 8 && sizeof(t_atom_float) == 8);
static_assert(sizeof(t_symbol) == 16);
static_assert(offsetof(t_signal, s_n) == 0 && offsetof(t_signal, s_vec) == 8);
static_assert(offsetof(t_signal, s_sr) == 16 && offsetof(t_signal, s_next) == 24);
static_assert(offsetof(t_signal, s_nextused) == 32 && offsetof(t_signal, s_refcount) == 40);
static_assert(offsetof(t_signal, s_size) == 42 && offsetof(t_signal, s_ptr) == 48);
static_assert(sizeof(t_signal) == 56);
#endif
#if defined(VX_HOST_WIN64)
static_assert(sizeof(long) == 4, "Win64: long stays 32-bit");
static_assert(sizeof(t_pxobject) == 56);
static_assert(offsetof(t_pxobject, z_count) == 52);
static_assert(offsetof(t_pxobject, z_misc) == 54);
#elif defined(VX_HOST_LP64)
static_assert(sizeof(long) == 8, "LP64: 64-bit long");
static_assert(sizeof(t_pxobject) == 64);
static_assert(offsetof(t_pxobject, z_count) == 56);
static_assert(offsetof(t_pxobject, z_misc) == 58);
#endif
#if defined(VX_HOST_MACOS)
static_assert(sizeof(long) == 8 && sizeof(void*) == 8, "macOS: LP64 on arm64 and x86_64");
static_assert(alignof(t_atom) == 8 && alignof(t_pxobject) == 8 && alignof(t_signal) == 8,
              "macOS: natural alignment");
#endif
static_assert(sizeof(t_int) == sizeof(void*));
#if defined(VX_HOST_WASM32)
static_assert(sizeof(t_max_err) == sizeof(t_atom_long), "wasm32: t_max_err is an atom's long");
#else
static_assert(sizeof(t_max_err) == sizeof(void*), "t_max_err is pointer-sized");
#endif
static_assert(sizeof(t_ptr_size) == sizeof(void*));

// Signatures as the host publishes them. Where the host takes or returns an
// object pointer as t_object*, void* stands here: the same in every ABI, and
// the externals pass their records without a cast.
t_class* class_new(const char* name, method newroutine, method freeroutine, long size,
                   method menufun, short type, ...);
t_max_err class_addmethod(t_class* c, method m, const char* name, ...);
t_max_err class_register(t_symbol* name_space, t_class* c);
t_symbol* gensym(const char* text);

void* object_alloc(t_class* c);
void* outlet_new(void* x, const char* type);

void* attr_offset_new(const char* name, const t_symbol* type, long flags, method getter,
                      method setter, long offset);
t_max_err class_addattr(t_class* c, void* attr);
void* class_attr_get(t_class* c, t_symbol* name);
t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax);
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* property,
                                   const t_symbol* type, long flags, const char* text);
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* property,
                                    const t_symbol* type, long flags, const char* format, ...);
long attr_args_offset(short ac, t_atom* av);
void attr_args_process(void* x, short ac, t_atom* av);

long atom_gettype(const t_atom* a);
t_atom_long atom_getlong(const t_atom* a);
long proxy_getinlet(void* x);
// Sends a message to a host object; the 64-bit chain of a 32-bit host takes
// "dsp_add64" with the instance, the perform routine, flags and a user word.
void* object_method(void* x, t_symbol* s, ...);

t_ptr sysmem_newptr(t_ptr_size size);
void sysmem_freeptr(void* block);

void object_post(void* x, const char* format, ...);
void object_error(void* x, const char* format, ...);

// The signal library (MaxAudio): signal classes, the chains, the rate, and
// one atom accessor.
void class_dspinit(t_class* c);
void z_dsp_setup(t_pxobject* x, long signal_inlets);
void z_dsp_free(t_pxobject* x);
void dsp_add(t_perfroutine f, int n, ...);
void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam);
float sys_getsr(void);
float atom_getfloatarg(short which, short argc, t_atom* argv);

} // extern "C"

// The widths of every host operation's result and parameters, per target,
// spelled in the target's built-in types: a declaration above that strays
// from the host's widths stops the build.
namespace host_abi_check {
#if defined(VX_HOST_WIN32)
using hlong = long;         // long: 4 bytes
using alng = long;          // t_atom_long, t_max_err: 4 bytes
using aflt = float;         // t_atom_float
using psize = unsigned int; // t_ptr_size: 4 bytes
static_assert(sizeof(hlong) == 4 && sizeof(alng) == 4 && sizeof(psize) == 4);
#elif defined(VX_HOST_WASM32)
using hlong = long;     // 4 bytes
using alng = long long; // 8 bytes
using aflt = double;
using psize = unsigned long; // 4 bytes
static_assert(sizeof(hlong) == 4 && sizeof(alng) == 8 && sizeof(psize) == 4);
#elif defined(VX_HOST_WIN64)
using hlong = long;     // 4 bytes
using alng = long long; // 8 bytes
using aflt = double;
using psize = unsigned long long; // 8 bytes
static_assert(sizeof(hlong) == 4 && sizeof(alng) == 8 && sizeof(psize) == 8);
#else
using hlong = long; // 8 bytes
using alng = long;  // 8 bytes
using aflt = double;
using psize = unsigned long; // 8 bytes
static_assert(sizeof(hlong) == 8 && sizeof(alng) == 8 && sizeof(psize) == 8);
#endif
template <class F, class G> constexpr bool same = std::is_same_v<F, G>;
using perf64 = void (*)(t_object*, t_object*, double**, hlong, double**, hlong, hlong, hlong,
                        void*);
static_assert(same<t_perfroutine64, perf64>);
static_assert(same<t_atom_long, alng> && same<t_max_err, alng> && same<t_atom_float, aflt>);
static_assert(same<t_ptr_size, psize> && same<t_ptr, char*>);
static_assert(
    same<decltype(class_new), t_class*(const char*, method, method, hlong, method, short, ...)>);
static_assert(same<decltype(class_addmethod), alng(t_class*, method, const char*, ...)>);
static_assert(same<decltype(class_register), alng(t_symbol*, t_class*)>);
static_assert(same<decltype(gensym), t_symbol*(const char*)>);
static_assert(same<decltype(object_alloc), void*(t_class*)>);
static_assert(same<decltype(outlet_new), void*(void*, const char*)>);
static_assert(same<decltype(attr_offset_new),
                   void*(const char*, const t_symbol*, hlong, method, method, hlong)>);
static_assert(same<decltype(class_addattr), alng(t_class*, void*)>);
static_assert(same<decltype(class_attr_get), void*(t_class*, t_symbol*)>);
static_assert(same<decltype(attr_addfilter_clip), alng(void*, double, double, hlong, hlong)>);
static_assert(same<decltype(class_attr_addattr_parse),
                   alng(t_class*, const char*, const char*, const t_symbol*, hlong, const char*)>);
static_assert(
    same<decltype(class_attr_addattr_format),
         alng(t_class*, const char*, const char*, const t_symbol*, hlong, const char*, ...)>);
static_assert(same<decltype(attr_args_offset), hlong(short, t_atom*)>);
static_assert(same<decltype(attr_args_process), void(void*, short, t_atom*)>);
static_assert(same<decltype(atom_gettype), hlong(const t_atom*)>);
static_assert(same<decltype(atom_getlong), alng(const t_atom*)>);
static_assert(same<decltype(proxy_getinlet), hlong(void*)>);
static_assert(same<decltype(object_method), void*(void*, t_symbol*, ...)>);
static_assert(same<decltype(sysmem_newptr), char*(psize)>);
static_assert(same<decltype(sysmem_freeptr), void(void*)>);
static_assert(same<decltype(object_post), void(void*, const char*, ...)>);
static_assert(same<decltype(object_error), void(void*, const char*, ...)>);
static_assert(same<decltype(class_dspinit), void(t_class*)>);
static_assert(same<decltype(z_dsp_setup), void(t_pxobject*, hlong)>);
static_assert(same<decltype(z_dsp_free), void(t_pxobject*)>);
static_assert(same<decltype(dsp_add), void(t_perfroutine, int, ...)>);
static_assert(same<decltype(dsp_add64), void(t_object*, t_object*, perf64, hlong, void*)>);
static_assert(same<decltype(sys_getsr), float()>);
static_assert(same<decltype(atom_getfloatarg), float(short, short, t_atom*)>);
} // namespace host_abi_check

// Bytes the host writes into an attribute's field for each type name on this
// target: "long" is the C long (4 bytes on Windows and wasm32, 8 on macOS and
// Linux), "float32" a float, "char" one byte; 0 for a name it does not know.
constexpr std::size_t attr_type_width(const char* type) {
    auto is = [type](const char* name) {
        std::size_t i = 0;
        for (; type[i] && type[i] == name[i]; ++i) {
        }
        return type[i] == name[i];
    };
    if (is("long")) return sizeof(long);
    if (is("float32")) return sizeof(float);
    if (is("char")) return 1;
    return 0;
}
// The attribute types whose value the host stores as a float.
constexpr bool attr_type_is_float(const char* type) {
    return attr_type_width(type) == sizeof(float) && type[0] == 'f';
}

// The disabled flag, read by every perform routine before it touches
// anything: a long of the header on every target.
inline bool object_disabled(const t_pxobject& header) {
    return header.z_disabled != 0;
}
