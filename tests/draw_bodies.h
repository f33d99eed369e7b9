// The block draw's bodies that this build has and this processor runs, by
// name: the tests of finished draws and of scans run each one against the
// single steps.
#pragma once

#include "core/rng/rng_block.h"

#include <utility>
#include <vector>

using draw_fn = void (*)(uint32_t&, uint32_t&, uint32_t&, uint32_t*, int32_t);
using scan_fn = void (*)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t*, int32_t);

template <class Finish> std::vector<std::pair<const char*, draw_fn>> finished_bodies() {
    std::vector<std::pair<const char*, draw_fn>> bodies{{"scalar", rng_draw_scalar<Finish>}};
#if VX_RNG_HAVE_SSE2
    bodies.push_back({"sse2", rng_draw_sse2<Finish>});
#endif
#if VX_RNG_HAVE_AVX2
    if (rng_path_available(rng_path_avx2)) bodies.push_back({"avx2", rng_draw_avx2<Finish>});
#endif
    return bodies;
}

template <rng_scan Scan> std::vector<std::pair<const char*, scan_fn>> scan_bodies() {
    std::vector<std::pair<const char*, scan_fn>> bodies{{"scalar", rng_draw_scan_scalar<Scan>}};
#if VX_RNG_HAVE_SSE2
    bodies.push_back({"sse2", rng_draw_scan_sse2<Scan>});
#endif
#if VX_RNG_HAVE_AVX2
    if (rng_path_available(rng_path_avx2)) bodies.push_back({"avx2", rng_draw_scan_avx2<Scan>});
#endif
    return bodies;
}
