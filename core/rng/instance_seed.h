// The library's instance seed stream. Included by the plug-ins that seed
// from it; each plug-in therefore holds its own stream, at 22222 on load.
#pragma once

#include "rng.h"

namespace {
uint32_t instance_seed = instance_seed_start; // advanced once per instance created

inline uint32_t instance_seed_next() {
    instance_seed = instance_seed_advance(instance_seed);
    return instance_seed;
}
} // namespace
