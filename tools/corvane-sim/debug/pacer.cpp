#include "debug/pacer.h"

#include <thread>

namespace sim {

Pacer::Pacer(vsoc::EventQueue& events, double speed)
    : speed_(speed), wall_start_(std::chrono::steady_clock::now()) {
  // It raises no interrupt: the CPU never splits a block for it.
  event_ = std::make_unique<vsoc::Event>(
      events, [this] { wait(); }, 0);
  event_->schedule(next_);
}

void Pacer::wait() {
  const vsoc::Ns now = next_;
  const auto due =
      wall_start_ +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(static_cast<double>(now - sim_start_) / 1e9 / speed_));
  const auto wall = std::chrono::steady_clock::now();
  if (wall > due + std::chrono::milliseconds(200)) {
    // Far behind (a debugger held the core, the host was busy): go on from
    // here rather than race to catch up.
    wall_start_ = wall;
    sim_start_ = now;
    if (wait_) wait_(wall);
  } else if (wait_) {
    wait_(due);
  } else if (due > wall) {
    std::this_thread::sleep_until(due);
  }
  event_->schedule(next_ += kStep);
}

}  // namespace sim
