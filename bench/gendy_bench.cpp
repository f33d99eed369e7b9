// The three breakpoint oscillators with each distribution kind for both
// walks, every other attribute at its default.
#include "bench_util.h"

VX_BENCH_BOX(gendy1_kind0, "vx.gendy1~ @ampdist 0 @durdist 0");
VX_BENCH_BOX(gendy1_kind1, "vx.gendy1~ @ampdist 1 @durdist 1");
VX_BENCH_BOX(gendy1_kind2, "vx.gendy1~ @ampdist 2 @durdist 2");
VX_BENCH_BOX(gendy1_kind3, "vx.gendy1~ @ampdist 3 @durdist 3");
VX_BENCH_BOX(gendy1_kind4, "vx.gendy1~ @ampdist 4 @durdist 4");
VX_BENCH_BOX(gendy1_kind5, "vx.gendy1~ @ampdist 5 @durdist 5");
VX_BENCH_BOX(gendy1_kind6, "vx.gendy1~ @ampdist 6 @durdist 6");
VX_BENCH_BOX(gendy2_kind0, "vx.gendy2~ @ampdist 0 @durdist 0");
VX_BENCH_BOX(gendy2_kind1, "vx.gendy2~ @ampdist 1 @durdist 1");
VX_BENCH_BOX(gendy2_kind2, "vx.gendy2~ @ampdist 2 @durdist 2");
VX_BENCH_BOX(gendy2_kind3, "vx.gendy2~ @ampdist 3 @durdist 3");
VX_BENCH_BOX(gendy2_kind4, "vx.gendy2~ @ampdist 4 @durdist 4");
VX_BENCH_BOX(gendy2_kind5, "vx.gendy2~ @ampdist 5 @durdist 5");
VX_BENCH_BOX(gendy2_kind6, "vx.gendy2~ @ampdist 6 @durdist 6");
VX_BENCH_BOX(gendy3_kind0, "vx.gendy3~ @ampdist 0 @durdist 0");
VX_BENCH_BOX(gendy3_kind1, "vx.gendy3~ @ampdist 1 @durdist 1");
VX_BENCH_BOX(gendy3_kind2, "vx.gendy3~ @ampdist 2 @durdist 2");
VX_BENCH_BOX(gendy3_kind3, "vx.gendy3~ @ampdist 3 @durdist 3");
VX_BENCH_BOX(gendy3_kind4, "vx.gendy3~ @ampdist 4 @durdist 4");
VX_BENCH_BOX(gendy3_kind5, "vx.gendy3~ @ampdist 5 @durdist 5");
VX_BENCH_BOX(gendy3_kind6, "vx.gendy3~ @ampdist 6 @durdist 6");
