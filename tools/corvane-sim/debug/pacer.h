// Paces simulated time to the wall clock (--realtime, --speed), for a person
// watching the board. It only waits: the simulation runs exactly as unpaced.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "vsoc/event_queue.h"

namespace sim {

class Pacer {
 public:
  // `speed` simulated seconds per wall-clock second, from time 0 on.
  Pacer(vsoc::EventQueue& events, double speed);

  // Waits until a wall-clock time (at once if it has passed) in place of
  // sleeping: something that reads input while the run waits (--control).
  using Wait = std::function<void(std::chrono::steady_clock::time_point until)>;
  void wait_with(Wait wait) { wait_ = std::move(wait); }

 private:
  static constexpr vsoc::Ns kStep = 10 * vsoc::kMs;
  void wait();

  double speed_;
  std::chrono::steady_clock::time_point wall_start_;
  vsoc::Ns sim_start_ = 0;
  vsoc::Ns next_ = kStep;  // when the event fires next
  std::unique_ptr<vsoc::Event> event_;
  Wait wait_;
};

}  // namespace sim
