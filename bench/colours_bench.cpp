// Brown, pink and gray noise, against the bare generator loop.
#include "bench_util.h"

VX_BENCH_BOX(brownnoise, "vx.brownnoise~");
VX_BENCH_BOX(pinknoise, "vx.pinknoise~");
VX_BENCH_BOX(graynoise, "vx.graynoise~");
