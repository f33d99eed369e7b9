// Low-frequency noise at its default frequency (a new value every 88 samples
// at 44100 Hz) and at the sample rate (a new value at every sample).
#include "bench_util.h"

VX_BENCH_BOX(lfnoise0, "vx.lfnoise0~");
VX_BENCH_BOX(lfnoise0_at_sample_rate, "vx.lfnoise0~ 44100");
VX_BENCH_BOX(lfclipnoise, "vx.lfclipnoise~");
VX_BENCH_BOX(lfclipnoise_at_sample_rate, "vx.lfclipnoise~ 44100");
VX_BENCH_BOX(lfnoise1, "vx.lfnoise1~");
VX_BENCH_BOX(lfnoise1_at_sample_rate, "vx.lfnoise1~ 44100");
VX_BENCH_BOX(lfnoise2, "vx.lfnoise2~");
VX_BENCH_BOX(lfnoise2_at_sample_rate, "vx.lfnoise2~ 44100");
