// The C library's memory and string routines as macOS declares them.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
// Plain C-linkage declarations with no bodies; the ranges given to memcpy must not overlap, while
// memmove accepts overlap.
void* memcpy(void* to, const void* from, size_t n);
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int byte, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
// The result points into s with its const dropped, so never write through it when s is read-only.
char* strstr(const char* s, const char* part);
char* strrchr(const char* s, int c);
char* strpbrk(const char* s, const char* set);
// Searching for 0 finds the terminator, not null.
char* strchr(const char* s, int c);
#ifdef __cplusplus
}
#endif
