// Random impulses at default arguments (density 0: silence, the generator
// still stepping), at 50 per second, and at one per sample (44100 Hz), in
// the 32-bit chain and, as NAME_64, in the 64-bit chain.
#include "bench_util.h"

#define DUST_BENCH(name, text)                                                                     \
    VX_BENCH_BOX(name, text);                                                                      \
    VX_BENCH_BOX64(name##_64, text)

DUST_BENCH(dust, "vx.dust~");
DUST_BENCH(dust_50, "vx.dust~ 50");
DUST_BENCH(dust_44100, "vx.dust~ 44100");
DUST_BENCH(dust2, "vx.dust2~");
DUST_BENCH(dust2_50, "vx.dust2~ 50");
DUST_BENCH(dust2_44100, "vx.dust2~ 44100");
