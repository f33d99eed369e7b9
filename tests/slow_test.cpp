// Checks over every float bit pattern, labelled slow (ctest -L slow): they
// run only with VX_SLOW_TESTS=1 in the environment, on all cores, for a
// minute or so; without it each reports itself skipped.
//   power: the oscillator's pow with exponents 2, 1 and 0, worked out
//          directly, against the C library's pow;
//   fold:  its fold, worked out from the nearest multiple of 4, against
//          the same fold written with fmod, bit for bit (NaN too).
#include "chaos/chaos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

bool slow_tests_wanted() {
    const char* e = std::getenv("VX_SLOW_TESTS");
    return e && *e && *e != '0';
}

#define REQUIRE_SLOW()                                                                             \
    do {                                                                                           \
        if (!slow_tests_wanted()) GTEST_SKIP() << "set VX_SLOW_TESTS=1 to run";                    \
    } while (0)

// Calls check(bits) for every 32-bit pattern on all cores; the number of
// patterns for which it returned false, and the first of them.
uint64_t count_failures(const std::function<bool(uint32_t)>& check, uint32_t& first) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<uint64_t> failures{0};
    std::atomic<uint32_t> first_bad{0xFFFFFFFFu};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            uint64_t bad = 0;
            for (uint64_t b = t; b <= 0xFFFFFFFFull; b += threads)
                if (!check(uint32_t(b))) {
                    ++bad;
                    uint32_t cur = first_bad.load();
                    while (uint32_t(b) < cur &&
                           !first_bad.compare_exchange_weak(cur, uint32_t(b))) {
                    }
                }
            failures += bad;
        });
    for (std::thread& th : pool)
        th.join();
    first = first_bad.load();
    return failures.load();
}

// Same double, or both NaN (pow's NaN may carry another sign or payload; a
// NaN state is silenced and restarted either way).
bool same(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(EveryFloat, PowerWithExponentsTwoOneZero) {
    REQUIRE_SLOW();
    for (float e : {2.0f, 1.0f, 0.0f}) {
        SCOPED_TRACE(e);
        uint32_t first = 0;
        const uint64_t bad = count_failures(
            [e](uint32_t bits) {
                const float x = std::bit_cast<float>(bits);
                return same(weaklynonlinear_power(x, e), std::pow(double(x), double(e)));
            },
            first);
        EXPECT_EQ(bad, 0u) << "first at 0x" << std::hex << first;
    }
}

// The fold as first written, with fmod.
float fold_with_fmod(float x) {
    if (!(x > 1.0f || x < -1.0f)) return x;
    double m = double(x) - 1.0;
    if (m >= 4.0 || m < -4.0) m = std::fmod(m, 4.0);
    if (m < 0.0) m += 4.0;
    return float(std::fabs(m - 2.0) - 1.0);
}

TEST(EveryFloat, FoldWithoutFmod) {
    REQUIRE_SLOW();
    uint32_t first = 0;
    const uint64_t bad = count_failures(
        [](uint32_t bits) {
            const float x = std::bit_cast<float>(bits);
            const float a = weaklynonlinear_fold(x), b = fold_with_fmod(x);
            return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
        },
        first);
    EXPECT_EQ(bad, 0u) << "first at 0x" << std::hex << first;
}

} // namespace
