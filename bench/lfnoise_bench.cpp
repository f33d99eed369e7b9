// Low-frequency noise at its default frequency (a new value every 88 samples
// at 44100 Hz) and at the sample rate (a new value at every sample), in the
// 32-bit chain and, as NAME_64, in the 64-bit chain.
#include "bench_util.h"

#define LFNOISE_BENCH(name, text)                                                                  \
    VX_BENCH_BOX(name, text);                                                                      \
    VX_BENCH_BOX64(name##_64, text)

LFNOISE_BENCH(lfnoise0, "vx.lfnoise0~");
LFNOISE_BENCH(lfnoise0_at_sample_rate, "vx.lfnoise0~ 44100");
LFNOISE_BENCH(lfclipnoise, "vx.lfclipnoise~");
LFNOISE_BENCH(lfclipnoise_at_sample_rate, "vx.lfclipnoise~ 44100");
LFNOISE_BENCH(lfnoise1, "vx.lfnoise1~");
LFNOISE_BENCH(lfnoise1_at_sample_rate, "vx.lfnoise1~ 44100");
LFNOISE_BENCH(lfnoise2, "vx.lfnoise2~");
LFNOISE_BENCH(lfnoise2_at_sample_rate, "vx.lfnoise2~ 44100");
