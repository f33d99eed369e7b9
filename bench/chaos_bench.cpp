// Logistic map, crackle map and weakly nonlinear oscillator, in the 32-bit
// chain and (the 64 entries) the 64-bit chain.
#include "bench_util.h"

// Default frequency: a period of 44 samples at 44100 Hz.
VX_BENCH_BOX(logistic, "vx.logistic~");
VX_BENCH_BOX64(logistic_64, "vx.logistic~");
// One iteration per sample: the map's cost without the block fills.
VX_BENCH_BOX(logistic_every_sample, "vx.logistic~ 3.9 44100");
VX_BENCH_BOX64(logistic_every_sample_64, "vx.logistic~ 3.9 44100");
VX_BENCH_BOX(crackle, "vx.crackle~ 1.9");
VX_BENCH_BOX64(crackle_64, "vx.crackle~ 1.9");
// A small force: the oscillator rings inside [-1, 1] without folding.
VX_BENCH_BOX(weaklynonlinear, "vx.weaklynonlinear~", {true}, vxbench::constant_input(0, 0.001f));
VX_BENCH_BOX64(weaklynonlinear_64, "vx.weaklynonlinear~", {true},
               vxbench::constant_input(0, 0.001f));
// A force stronger than the restoring one keeps accelerating it, so the
// position passes 1 by far at almost every sample: the fold's worst cost.
VX_BENCH_BOX(weaklynonlinear_folding, "vx.weaklynonlinear~", {true},
             vxbench::constant_input(0, 0.01f));
// With the nonlinear term on: two power functions per sample. The term
// damps (alpha < 0), so the state stays finite: with alpha 0.3 it grows
// until it overflows and restarts, which measures other things.
VX_BENCH_BOX(weaklynonlinear_nonlinear,
             "vx.weaklynonlinear~ @alpha -0.3 @beta 0.1 @xexponent 2 @yexponent 1", {true},
             vxbench::constant_input(0, 0.001f));
