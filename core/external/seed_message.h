// The seed message of every class with a generator of its own.
#pragma once

#include "host_api.h"

#include "core/rng/rng.h"

#include <cstdint>

// Restarts the instance's generator with the low 32 bits of n at the next
// vector, where the loop takes it (rng_take_seed); whatever else the
// instance keeps carries on.
template <class Object> void seed_message(Object* x, t_atom_long n) {
    rng_post_seed(x->pending_seed, uint32_t(n));
}
