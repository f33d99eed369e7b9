// The browser binding's rand() (web/c_rand.h) against the C library of this
// machine: the breakpoint oscillators seed from rand(), so the browser's
// renders agree with the Linux host's only with the same sequence.
#include "web/c_rand.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(CRand, SameSequenceAsTheLinuxCLibrary) {
#if defined(__GLIBC__)
    // Seed 0 is taken as 1; seeds from 2^31 up go through the signed word.
    for (unsigned seed : {1u, 0u, 2u, 7u, 22222u, 2147483646u, 2147483647u, 2147483648u,
                          3000000000u, 4294967295u}) {
        c_rand_state s;
        c_rand_seed(s, seed);
        std::srand(seed);
        for (int i = 0; i < 100000; ++i) {
            const int expected = std::rand(), got = c_rand_next(s);
            ASSERT_EQ(got, expected) << "seed " << seed << ", draw " << i;
        }
    }
#else
    GTEST_SKIP() << "not the Linux C library";
#endif
}

TEST(CRand, UnseededSequenceStartsAsPublished) {
    // The values a program gets from rand() with no srand(): those of seed 1.
    c_rand_state s;
    c_rand_seed(s, 1);
    EXPECT_EQ(c_rand_next(s), 1804289383);
    EXPECT_EQ(c_rand_next(s), 846930886);
    EXPECT_EQ(c_rand_next(s), 1681692777);
}
