// What crackle and the weakly nonlinear oscillator share over their records
// (each has restart_said): the end of a vector whose state is no longer
// finite.
#pragma once

#include "chaos/chaos.h"

#include "core/external/external.h"

#include <cstdint>

namespace {

// The output from the first sample that is not finite is 0, and the console
// says `notice` once per instance; the next vector starts again from the
// class's initial state.
template <class Object, class Sample>
void restart_after_nonfinite(Object* x, Sample* out, int32_t n, const char* notice) {
    silence_from_nonfinite(out, n);
    error_once(x, x->restart_said, notice);
}

} // namespace
