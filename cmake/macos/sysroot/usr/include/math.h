// The C library's mathematics as macOS declares it: the classification
// macros by the compiler's built-ins, and the functions the plug-ins call.
#pragma once

#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define MATH_ERRNO 1
#define MATH_ERREXCEPT 2
// Errors are reported through the floating-point exception flags alone: after pow(-1.0, 0.5) a
// caller finds NaN as the result, and cannot rely on errno.
#define math_errhandling MATH_ERREXCEPT

typedef float float_t;
typedef double double_t;

// The built-in wants its results in this order, not the numeric order above; 0.0 gives 3 because
// FP_ZERO stands last.
#define fpclassify(x) __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO, x)
// While defined, this macro also rewrites a call spelled std::isfinite(v), so C++ headers must
// undefine it before declaring their own.
#define isfinite(x) __builtin_isfinite(x)
#define isinf(x) __builtin_isinf(x)
#define isnan(x) __builtin_isnan(x)
#define isnormal(x) __builtin_isnormal(x)
#define signbit(x) __builtin_signbit(x)

#ifdef __cplusplus
extern "C" {
#endif
double fabs(double x);
double fmod(double x, double y);
float fmodf(float x, float y);
double trunc(double x);
double floor(double x);
double ceil(double x);
double sqrt(double x);
double exp(double x);
double log(double x);
double pow(double x, double y);
double sin(double x);
double cos(double x);
double tan(double x);
double tanh(double x);
#ifdef __cplusplus
}
#endif
