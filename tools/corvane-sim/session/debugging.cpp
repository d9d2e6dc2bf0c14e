#include "session/debugging.h"

namespace sim {

std::string Debugging::listen(const Options& o) {
  if (!o.gdb_port) return {};
  gdb_.emplace();
  const std::string error = gdb_->listen(*o.gdb_port);
  return error.empty() ? error : "--gdb: " + error;
}

void Debugging::attach(vsoc::EventQueue& events, double speed, Pacer::Wait wait) {
  if (speed <= 0) return;
  pacer_.emplace(events, speed);
  if (wait) pacer_->wait_with(std::move(wait));
}

}  // namespace sim
