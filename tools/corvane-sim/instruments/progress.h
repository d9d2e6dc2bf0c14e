// The progress bar on standard error for a terminal: simulated time done out
// of the total and the speed-up. An event every so much simulated time looks
// at the wall clock; the bar is redrawn a few times a second.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "vsoc/event_queue.h"

namespace sim {

class ProgressBar {
 public:
  static constexpr double kRedrawSeconds = 0.25;  // wall time between redraws
  static constexpr double kCheckSeconds = 0.05;   // aimed wall time between checks

  // Draws on `out` for a run of `total` simulated time.
  ProgressBar(vsoc::EventQueue& events, std::FILE* out, vsoc::Ns total);

  // The bar as drawn at `done` of `total` after `wall_seconds`.
  static std::string line(vsoc::Ns done, vsoc::Ns total, double wall_seconds, int width);

  // Erases the bar (before other output on the same terminal).
  void clear();

 private:
  void check();

  std::FILE* out_;
  vsoc::Ns total_;
  std::unique_ptr<vsoc::Event> event_;
  vsoc::Ns step_ = vsoc::kMs;  // simulated time between checks
  vsoc::Ns next_ = 0;          // when the event fires
  std::chrono::steady_clock::time_point start_, last_check_, last_draw_;
  bool shown_ = false;
};

}  // namespace sim
