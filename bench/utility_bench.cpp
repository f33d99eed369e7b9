// The mantissa mask and the range scaler, against the copy loop.
#include "bench_util.h"

VX_BENCH_BOX(mantissamask, "vx.mantissamask~ 8", {true}, vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX(range_bipolar, "vx.range~ @low 100 @high 1000", {true},
             vxbench::constant_input(0, 0.3f));
VX_BENCH_BOX(range_unipolar, "vx.range~ @low 100 @high 1000 @mode 1", {true},
             vxbench::constant_input(0, 0.3f));
