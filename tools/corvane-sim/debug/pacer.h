// Paces simulated time to the wall clock (--realtime, --speed), for a person
// watching the board. It only waits: the simulation runs exactly as unpaced.
#pragma once

#include <chrono>
#include <memory>

#include "vsoc/event_queue.h"

namespace sim {

class Pacer {
 public:
  // `speed` simulated seconds per wall-clock second, from time 0 on.
  Pacer(vsoc::EventQueue& events, double speed);

 private:
  static constexpr vsoc::Ns kStep = 10 * vsoc::kMs;
  void wait();

  double speed_;
  std::chrono::steady_clock::time_point wall_start_;
  vsoc::Ns sim_start_ = 0;
  vsoc::Ns next_ = kStep;  // when the event fires next
  std::unique_ptr<vsoc::Event> event_;
};

}  // namespace sim
