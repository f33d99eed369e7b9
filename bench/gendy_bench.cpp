// The three breakpoint oscillators with their default attributes, and
// gendy1 with each distribution kind for both walks.
#include "bench_util.h"

VX_BENCH_BOX(gendy1_default, "vx.gendy1~");
VX_BENCH_BOX(gendy1_kind0, "vx.gendy1~ 12 @ampdist 0 @durdist 0");
VX_BENCH_BOX(gendy1_kind1, "vx.gendy1~ 12 @ampdist 1 @durdist 1");
VX_BENCH_BOX(gendy1_kind2, "vx.gendy1~ 12 @ampdist 2 @durdist 2");
VX_BENCH_BOX(gendy1_kind3, "vx.gendy1~ 12 @ampdist 3 @durdist 3");
VX_BENCH_BOX(gendy1_kind4, "vx.gendy1~ 12 @ampdist 4 @durdist 4");
VX_BENCH_BOX(gendy1_kind5, "vx.gendy1~ 12 @ampdist 5 @durdist 5");
VX_BENCH_BOX(gendy1_kind6, "vx.gendy1~ 12 @ampdist 6 @durdist 6");
VX_BENCH_BOX(gendy2_default, "vx.gendy2~");
VX_BENCH_BOX(gendy3_default, "vx.gendy3~");
