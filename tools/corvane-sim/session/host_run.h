// The host build: the host firmware linked into corvane-sim, started on the
// powered-on board as the chip's reset starts the image.
#pragma once

#include "session/run_outcome.h"

namespace vsoc {
class Stm32l152re;
}

namespace sim {

// Runs it on `soc` until the end of the run or a fault; `main_started` is set
// once its start-up is over.
RunOutcome run_host_firmware(vsoc::Stm32l152re& chip, bool& main_started);

}  // namespace sim
