// The C library's formatted output as macOS declares it: the plug-ins write
// their assist texts with snprintf.
#pragma once
#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif
typedef struct __sFILE FILE; // opaque here
int remove(const char* path);
int snprintf(char* out, size_t size, const char* format, ...);
int vsnprintf(char* out, size_t size, const char* format, va_list args);
#ifdef __cplusplus
}
#endif
