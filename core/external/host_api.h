// The host operations an external may call, and the records the host hands
// it. This is the only host header the externals include; building against
// another implementation of the host means replacing this file and the
// libraries linked, nothing else.
#pragma once

#include <cstdint>

extern "C" {

// Type codes for creation arguments and method arguments.
enum : short {
    TYPE_END = 0,            // ends a type list
    TYPE_LONG = 1,           // one integer
    TYPE_FLOAT = 2,          // one float
    TYPE_SYMBOL = 3,         // one symbol (atoms only)
    TYPE_OPTIONAL_FLOAT = 6, // one float, 0 when absent
    TYPE_LIST = 8,           // symbol, count and atom array
    TYPE_PRIVATE = 9,        // called by the host only
};

enum : long { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

// Size of the buffer the host passes to an assist method.
constexpr int ASSIST_TEXT_MAX = 512;

struct t_object; // any host object, the 64-bit signal chain among them

typedef intptr_t t_int;                    // one word of a perform list
typedef int64_t t_atom_long;               // integer held by an atom
typedef t_int* (*t_perfroutine)(t_int* w); // perform routine
typedef void* (*method)(...);              // any routine handed to the host
// Perform routine of the 64-bit signal chain: instance, chain, input vectors
// and their count, output vectors and their count, frames, flags, user word.
typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins,
                                double** outs, long numouts, long sampleframes, long flags,
                                void* userparam);

struct t_class;
struct t_symbol {
    const char* s_name; // the text
};

struct t_atom {
    short a_type; // TYPE_LONG, TYPE_FLOAT or TYPE_SYMBOL
    union {
        t_atom_long w_long;
        double w_float;
        t_symbol* w_sym;
    } a_w;
};

// Host header at the start of every signal object. Only `disabled` is ours to
// read; the rest belongs to the host.
struct t_pxobject {
    void* host_class;       // host: class of the instance
    void* host_box;         // host: the box the instance lives in
    int32_t signal_inlets;  // host: set by z_dsp_setup
    int32_t disabled;       // nonzero while the host has disabled the object
    void* host_reserved[2]; // host: private
};

// Signal record as handed to a dsp method.
struct t_signal {
    int32_t s_n;  // vector size
    float* s_vec; // the samples
    float s_sr;   // sample rate in Hz
};

t_class* class_new(const char* name, method newroutine, method freeroutine, long size,
                   method menufun, short type, ...);
void class_addmethod(t_class* c, method m, const char* name, ...);
void class_dspinit(t_class* c);
long class_register(t_symbol* name_space, t_class* c);
t_symbol* gensym(const char* text);

void* object_alloc(t_class* c);
void z_dsp_setup(t_pxobject* x, long signal_inlets);
void* outlet_new(void* x, const char* type);
void z_dsp_free(t_pxobject* x);
void dsp_add(t_perfroutine f, int n, ...);
float sys_getsr(void);

void* attr_offset_new(const char* name, t_symbol* type, long flags, method getter, method setter,
                      long offset);
long class_addattr(t_class* c, void* attr);
void* class_attr_get(t_class* c, t_symbol* name);
long attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax);
long class_attr_addattr_parse(t_class* c, const char* attrname, const char* property,
                              t_symbol* type, long flags, const char* text);
long class_attr_addattr_format(t_class* c, const char* attrname, const char* property,
                               t_symbol* type, long flags, const char* format, ...);
long attr_args_offset(short ac, t_atom* av);
void attr_args_process(void* x, short ac, t_atom* av);

long atom_gettype(const t_atom* a);
t_atom_long atom_getlong(const t_atom* a);
double atom_getfloatarg(long which, long ac, const t_atom* av);
long proxy_getinlet(void* x);
// Sends a message to a host object; the 64-bit chain takes "dsp_add64" with
// the instance, the perform routine, flags and a user word.
void* object_method(void* x, t_symbol* s, ...);

void* sysmem_newptr(long size);
void sysmem_freeptr(void* block);

void object_post(void* x, const char* format, ...);
void object_error(void* x, const char* format, ...);

} // extern "C"

// Read by every perform routine before it touches anything.
inline bool object_disabled(const t_pxobject& header) {
    return header.disabled != 0;
}
