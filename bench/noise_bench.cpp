// White and clip noise.
#include "bench_util.h"

VX_BENCH_BOX(whitenoise, "vx.whitenoise~");
VX_BENCH_BOX(clipnoise, "vx.clipnoise~");
