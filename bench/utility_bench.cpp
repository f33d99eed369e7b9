// The mantissa mask and the range scaler, against the copy loop, in the
// 32-bit chain and (the 64 entries) the 64-bit chain.
#include "bench_util.h"

VX_BENCH_BOX(mantissamask, "vx.mantissamask~ 8", {true}, vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX64(mantissamask_64, "vx.mantissamask~ 8", {true}, vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX(range_bipolar, "vx.range~ @low 100 @high 1000", {true},
             vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX64(range_bipolar_64, "vx.range~ @low 100 @high 1000", {true},
               vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX(range_unipolar, "vx.range~ @low 100 @high 1000 @mode 1", {true},
             vxbench::constant_input(0, 0.3f));
