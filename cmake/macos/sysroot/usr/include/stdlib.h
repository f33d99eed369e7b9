// The C library's general utilities as macOS declares them: only what the
// plug-ins and the C++ library's headers use.
#pragma once
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7fffffff
#define MB_CUR_MAX 1

#ifdef __cplusplus
extern "C" {
#endif
typedef struct {
    int quot, rem;
} div_t;
typedef struct {
    long quot, rem;
} ldiv_t;
typedef struct {
    long long quot, rem;
} lldiv_t;

int rand(void);
void srand(unsigned seed);
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* block, size_t size);
void free(void* block);
void abort(void) __attribute__((__noreturn__));
void exit(int status) __attribute__((__noreturn__));
int abs(int v);
long labs(long v);
long long llabs(long long v);
div_t div(int a, int b);
ldiv_t ldiv(long a, long b);
lldiv_t lldiv(long long a, long long b);
double strtod(const char* text, char** end);
long strtol(const char* text, char** end, int base);
char* getenv(const char* name);
#ifdef __cplusplus
}
#endif
