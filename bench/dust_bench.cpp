// Random impulses at default arguments (density 0: silence, the generator
// still stepping), at 50 per second, and at one per sample (44100 Hz).
#include "bench_util.h"

VX_BENCH_BOX(dust, "vx.dust~");
VX_BENCH_BOX(dust_50, "vx.dust~ 50");
VX_BENCH_BOX(dust_44100, "vx.dust~ 44100");
VX_BENCH_BOX(dust2, "vx.dust2~");
VX_BENCH_BOX(dust2_50, "vx.dust2~ 50");
VX_BENCH_BOX(dust2_44100, "vx.dust2~ 44100");
