// How a run ends: at --time, or at the first look after a stop is asked for
// (a signal, a failed write of the outputs), every 50 ms of simulated time.
// The session's one place for the chip's time and its halt: the end halts the
// clock and throws vsoc::Stopped out of the register access (the host build)
// or the instruction (the image, whose CPU model takes it) it falls in; the
// session catches it where it runs the firmware.
#pragma once

#include <functional>
#include <optional>

#include "vsoc/event_queue.h"
#include "vsoc/time.h"

namespace vsoc {
class Clock;
}

namespace sim {

class RunEnd {
 public:
  // Ends the run on `clock` at `end`, or at a look where `stop_asked` is true.
  void schedule(vsoc::Clock& clock, vsoc::Ns end, std::function<bool()> stop_asked);

  // The chip's time.
  vsoc::Ns now() const;
  // Powers the chip off: its accesses read 0, writes vanish, time stands.
  void halt();

 private:
  // Simulated time between looks: about 15 ms of wall time at the slowest
  // (the image with --exact, 4 times real time).
  static constexpr vsoc::Ns kLookNs = 50 * vsoc::kMs;

  void look();
  void stop();

  vsoc::Clock* clock_ = nullptr;
  std::function<bool()> stop_asked_;
  std::optional<vsoc::Event> look_, end_;
};

}  // namespace sim
