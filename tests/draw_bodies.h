// The block draw's bodies that this build has and this processor runs, by
// name: the tests of finished draws and of scans run each one against the
// single steps.
#pragma once

#include "core/rng/rng_block.h"

#include <gtest/gtest.h>

#include <string>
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

// Runs f once with the draw dispatching to each body this processor runs,
// then puts the dispatch back as it was (a failed assertion in f ends that
// body's run only).
template <class F> void on_every_body(F f) {
    const int in_use = rng_path_in_use.load();
    std::vector<rng_path> paths{rng_path_scalar};
    if (rng_path_available(rng_path_sse2)) paths.push_back(rng_path_sse2);
    if (rng_path_available(rng_path_avx2)) paths.push_back(rng_path_avx2);
    for (rng_path path : paths) {
        SCOPED_TRACE("body " + std::to_string(int(path)));
        rng_path_in_use.store(path);
        f();
    }
    rng_path_in_use.store(in_use);
}
