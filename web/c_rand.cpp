// rand() and srand() of the browser binding, with the Linux C library's
// sequence (web/c_rand.h); they take the place of the WebAssembly C
// library's own, which has another.
#include "web/c_rand.h"

#include <cstdlib>

namespace {

c_rand_state state;
bool seeded = false;

} // namespace

extern "C" void srand(unsigned seed) {
    c_rand_seed(state, seed);
    seeded = true;
}

extern "C" int rand(void) {
    if (!seeded) srand(1);
    return c_rand_next(state);
}
