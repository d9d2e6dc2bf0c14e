#include "session/run_end.h"

#include <exception>

#include "vsoc/clock.h"
#include "vsoc/fault.h"

namespace sim {

void RunEnd::schedule(vsoc::Clock& clock, vsoc::Ns end, std::function<bool()> stop_asked) {
  clock_ = &clock;
  stop_asked_ = std::move(stop_asked);
  // Neither raises an interrupt: the CPU never splits a block for them.
  look_.emplace(
      clock.events(), [this] { look(); }, 0);
  end_.emplace(
      clock.events(), [this] { stop(); }, 0);
  look_->schedule(kLookNs);
  end_->schedule(end);
}

vsoc::Ns RunEnd::now() const {
  return clock_->now();
}

void RunEnd::halt() {
  clock_->halt();
}

void RunEnd::look() {
  if (stop_asked_()) stop();
  look_->schedule(now() + kLookNs);
}

void RunEnd::stop() {
  halt();
  // A fault on its way out (through a critical section's end, whose
  // restore of PRIMASK lets time pass) ends the run itself.
  if (std::uncaught_exceptions() == 0) throw vsoc::Stopped{};
}

}  // namespace sim
