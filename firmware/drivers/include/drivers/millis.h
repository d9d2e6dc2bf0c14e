// The millisecond tick drivers use for their time-outs (free running,
// wrapping). Defined by whoever owns the timer: the firmware over its
// microsecond ticker, tests over the virtual SoC's clock.
#pragma once

#include <cstdint>

namespace drivers {

uint32_t millis();

}  // namespace drivers
