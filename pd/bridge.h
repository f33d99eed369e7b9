// Where the two halves of the Pd binding meet. The host half (the host core
// with its Pd back-end, pd/backend.cpp) knows the host records and the
// class's routines; the Pd glue (pd/pd_glue.cpp) knows Pd. Neither includes the other's headers:
// this header uses plain C types only, and every name in it is the binding's own.
#pragma once

#include <cstdint>

extern "C" {

// A number or a symbol as it crosses between the halves.
struct vxpd_value {
    int is_symbol;    // 0: number in `number`; 1: text in `symbol`
    double number;    // the number, as Pd holds it (a 32-bit float)
    const char* text; // the symbol's text
};

// What a registered class offers, for making its Pd class.
struct vxpd_class_info {
    const char* name;  // class name, "vx.NAME~"
    int number_method; // a float or an int method exists
    int int_method;    // an int method exists
};

// ---- Pd glue, called by the host half

// Makes the Pd class once the class has registered itself.
void vxpd_glue_make_class(const vxpd_class_info* info);
// z_dsp_setup: the Pd object being made gets its signal inlets.
void vxpd_glue_signal_inlets(void* box, int count);
// outlet_new: the Pd object gets a signal outlet.
void vxpd_glue_signal_outlet(void* box);
// dsp_add during a dsp call: the routine and its words, for the Pd chain.
void vxpd_glue_dsp_add(void* box, const intptr_t* routine_and_words, int count);
// A console line, attributed to a box (null for the binding itself).
void vxpd_glue_post(void* box, int is_error, const char* text);
float vxpd_glue_samplerate(void);

// The entry Pd calls, through the external's exported setup routine.
void vxpd_setup(void);

// ---- Host half, called by the Pd glue

// Runs the class's registration routine; 0 when the class registered.
int vxpd_host_load(void);
// Runs the new routine for `box` with its creation arguments; the instance
// record, or null when the new routine failed.
void* vxpd_host_new(void* box, int argc, const vxpd_value* argv);
// Runs the free routine and releases the record.
void vxpd_host_free(void* record);
// A number at an inlet: to the float method (`as_int` 0) or the int method,
// each standing in for the other where the class has only one.
void vxpd_host_number(void* record, int inlet, double value, int as_int);
// A named message ("seed 5", an attribute setting "ampdist 2"): to the
// class's method of that name with the arguments its types declare, else
// through the attribute's type and clip filter. 1 if the class knows the
// name (errors in the arguments are posted), 0 if it does not.
int vxpd_host_message(void* record, const char* name, int argc, const vxpd_value* argv);
// The dsp method: `vectors` holds the inlets' vectors, then the outlet's;
// `counts` the signal connections of each, in the same order.
void vxpd_host_dsp(void* record, int signal_inlets, float* const* vectors, int vector_size,
                   float sample_rate, const short* counts);

} // extern "C"
