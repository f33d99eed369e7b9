// The five noise colours, each with the block draw's baseline body forced
// (SSE2 on x86, where every processor has it) and with the body chosen at run
// time, beside the floors floor_lcg and floor_block_generator.
#include "bench_util.h"

VX_BENCH_BOX_PATH(whitenoise_baseline, "sse2", "vx.whitenoise~");
// 63 and 15 end short of a group of 16 words (pink draws two a sample).
VX_BENCH_BOX(whitenoise, "vx.whitenoise~")->Arg(1)->Arg(15)->Arg(16)->Arg(63);
VX_BENCH_BOX_PATH(clipnoise_baseline, "sse2", "vx.clipnoise~");
VX_BENCH_BOX(clipnoise, "vx.clipnoise~");
VX_BENCH_BOX_PATH(brownnoise_baseline, "sse2", "vx.brownnoise~");
VX_BENCH_BOX(brownnoise, "vx.brownnoise~");
VX_BENCH_BOX_PATH(pinknoise_baseline, "sse2", "vx.pinknoise~");
VX_BENCH_BOX(pinknoise, "vx.pinknoise~")->Arg(1)->Arg(15)->Arg(16)->Arg(63);
VX_BENCH_BOX_PATH(graynoise_baseline, "sse2", "vx.graynoise~");
VX_BENCH_BOX(graynoise, "vx.graynoise~");

// The 64-bit chain, default body.
VX_BENCH_BOX64(whitenoise_64, "vx.whitenoise~");
VX_BENCH_BOX64(clipnoise_64, "vx.clipnoise~");
VX_BENCH_BOX64(brownnoise_64, "vx.brownnoise~");
VX_BENCH_BOX64(pinknoise_64, "vx.pinknoise~");
VX_BENCH_BOX64(graynoise_64, "vx.graynoise~");
