#include "session/debugging.h"

namespace sim {

std::string Debugging::listen(const Options& o) {
  if (!o.gdb_port) return {};
  gdb_.emplace();
  const std::string error = gdb_->listen(*o.gdb_port);
  return error.empty() ? error : "--gdb: " + error;
}

void Debugging::attach(vsoc::EventQueue& events, double speed) {
  if (speed > 0) pacer_.emplace(events, speed);
}

}  // namespace sim
