// A scenario's expect steps, after "at <time> expect":
//   line "<text>" within <duration>
//   line matching "<regex>" within <duration>
//   no line for <duration>
//   dac rate <rate> to <rate> over <duration>
//   dac code <code> within <duration>
//   d12 high <duration> within <duration>
#pragma once

#include "instruments/expectation.h"
#include "stimuli/step_reader.h"
#include "vsoc/time.h"

namespace sim {

// The rest of an expect step at `t`: what the board must show in its
// window. Throws StepError.
Expectation read_expect_step(StepReader& r, vsoc::Ns t);

}  // namespace sim
