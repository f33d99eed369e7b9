// What the five noise objects share over their records (each has rng and
// pending_seed): the start of their new routines and their registration.
#pragma once

#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/external/seed_message.h"
#include "core/rng/instance_seed.h"
#include "core/rng/rng_block.h"

namespace {

// The start of the five new routines: the instance with its outlet and its
// generator seeded from the library's stream, no seed message waiting; null,
// with no seed used, when there is no memory for it.
template <class Object> Object* noise_instance_new(t_class* c) {
    auto* x = new_signal_object<Object>(c, 0);
    if (!x) return nullptr;
    outlet_new(x, "signal");
    rng_init(x->rng, instance_seed_next());
    x->pending_seed = 0;
    return x;
}

// The registration of the five: the class, with the host's z_dsp_free as its
// free routine (the instances own no memory) and the texts T, its seed
// message, which restarts the generator at the next vector, and the block
// draw's body, chosen here rather than in a perform routine.
template <class Routines, const assist_texts& T, class New>
t_class* noise_class_register(const char* name, New* new_routine, short argument_type) {
    t_class* c = signal_class_new<Routines, T>(name, new_routine, z_dsp_free, argument_type);
    class_add_seed(c, seed_message<typename Routines::object>);
    rng_block_prepare();
    return register_class(c);
}

} // namespace
