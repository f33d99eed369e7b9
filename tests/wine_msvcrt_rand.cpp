// rand() and srand() with the sequence of the Windows C runtime (msvcrt):
// 41, 18467, 6334, ... from seed 1. Preloaded into a Linux render
// (LD_PRELOAD), it replaces the C library's, so that the breakpoint
// oscillators, which seed from rand(), start as they do under Windows.
#include <cstdint>

namespace {
uint32_t state = 1; // the runtime's seed before any srand
}

extern "C" int rand(void) {
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7fff);
}

extern "C" void srand(unsigned seed) {
    state = seed;
}
