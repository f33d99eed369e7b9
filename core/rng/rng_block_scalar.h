// The block draw's scalar body: single steps, finished or scanned. Every
// build has it; the vector bodies end their draws with it. Included by
// rng_block.h.
#pragma once

#include "rng.h"

#include <cstdint>

namespace rng_block_detail {

// The registers are copied into locals: out[] could alias them otherwise.
template <class Finish = rng_raw_words>
inline void draw_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    uint32_t a = s1, b = s2, c = s3;
    for (int32_t i = 0; i < n; ++i)
        out[i] = Finish::word(rng_step(a, b, c));
    s1 = a;
    s2 = b;
    s3 = c;
}

// A scan step by step: one segment, its running XOR the carry itself.
template <rng_scan Scan>
inline void scan_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry, uint32_t* out,
                        int32_t n) {
    uint32_t a = s1, b = s2, c = s3, x = carry;
    for (int32_t i = 0; i < n; ++i) {
        x ^= Scan::term(rng_step(a, b, c));
        out[i] = Scan::finish(x);
    }
    s1 = a;
    s2 = b;
    s3 = c;
    carry = x;
}

// Single steps, finished or scanned.
template <class Finish>
__attribute__((always_inline)) inline void steps(uint32_t& a, uint32_t& b, uint32_t& c,
                                                 [[maybe_unused]] uint32_t& carry, uint32_t* out,
                                                 int32_t n) {
    if constexpr (rng_scan<Finish>)
        scan_scalar<Finish>(a, b, c, carry, out, n);
    else
        draw_scalar<Finish>(a, b, c, out, n);
}

} // namespace rng_block_detail

// The bodies one by one, for tests and benchmarks (here and in the files of
// the vector bodies). A body that this build or processor lacks must not be
// called (see rng_path_available). The scan entries (rng_draw_scan_*) take
// the scan's carry besides the registers.
template <class Finish = rng_raw_words>
inline void rng_draw_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t* out, int32_t n) {
    rng_block_detail::draw_scalar<Finish>(s1, s2, s3, out, n);
}
template <rng_scan Scan>
inline void rng_draw_scan_scalar(uint32_t& s1, uint32_t& s2, uint32_t& s3, uint32_t& carry,
                                 uint32_t* out, int32_t n) {
    rng_block_detail::scan_scalar<Scan>(s1, s2, s3, carry, out, n);
}
