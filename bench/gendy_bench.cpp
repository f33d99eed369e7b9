// The three breakpoint oscillators with each distribution kind for both
// walks, every other attribute at its default, in the 32-bit chain and in
// the 64-bit one.
#include "bench_util.h"

#define GENDY_BENCH(cls, kind)                                                                     \
    VX_BENCH_BOX(cls##_kind##kind, "vx." #cls "~ @ampdist " #kind " @durdist " #kind);             \
    VX_BENCH_BOX64(cls##_kind##kind##_64, "vx." #cls "~ @ampdist " #kind " @durdist " #kind)

#define GENDY_BENCH_KINDS(cls)                                                                     \
    GENDY_BENCH(cls, 0);                                                                           \
    GENDY_BENCH(cls, 1);                                                                           \
    GENDY_BENCH(cls, 2);                                                                           \
    GENDY_BENCH(cls, 3);                                                                           \
    GENDY_BENCH(cls, 4);                                                                           \
    GENDY_BENCH(cls, 5);                                                                           \
    GENDY_BENCH(cls, 6)

GENDY_BENCH_KINDS(gendy1);
GENDY_BENCH_KINDS(gendy2);
GENDY_BENCH_KINDS(gendy3);

// One breakpoint a sample at 44.1 kHz: every segment's frequency 3675 Hz
// over 12 points.
VX_BENCH_BOX(gendy1_dense, "vx.gendy1~ 12 @minfreq 3675 @maxfreq 3675");
VX_BENCH_BOX64(gendy1_dense_64, "vx.gendy1~ 12 @minfreq 3675 @maxfreq 3675");
// Segments of about 2, 4 and 16 samples (12 points at 44.1 kHz): where
// single samples and the blocks of samples cross over.
VX_BENCH_BOX(gendy1_segments_2, "vx.gendy1~ 12 @minfreq 1600 @maxfreq 2100");
VX_BENCH_BOX(gendy1_segments_4, "vx.gendy1~ 12 @minfreq 800 @maxfreq 1050");
VX_BENCH_BOX(gendy1_segments_16, "vx.gendy1~ 12 @minfreq 200 @maxfreq 260");
