// The C library's time types as macOS declares them (LP64); the C++
// library's clocks name them, the plug-ins never read a clock.
#pragma once
#include <stddef.h>

typedef long time_t;
typedef unsigned long clock_t;
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};
