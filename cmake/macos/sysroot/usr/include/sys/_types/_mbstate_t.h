// The C library's multibyte conversion state as macOS lays it out; the C++
// library's stream declarations name it. No wide-character routine is used.
#pragma once

typedef union {
    char __mbstate8[128];
    long long _mbstateL; // aligns the state
} __mbstate_t;
typedef __mbstate_t mbstate_t;
