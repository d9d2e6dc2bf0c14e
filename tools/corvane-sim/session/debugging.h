// Debugging and watching the run: the GDB server's connection (--gdb, for
// the image) and the pacing to the wall clock (--realtime, --speed).
#pragma once

#include <optional>
#include <string>

#include "debug/gdb_connection.h"
#include "debug/pacer.h"
#include "options/options.h"
#include "vsoc/event_queue.h"

namespace sim {

class Debugging {
 public:
  // --gdb: listens for the debugger; "" or the refusal.
  std::string listen(const Options& o);
  // The connection the debugger comes on, or null without --gdb.
  GdbConnection* gdb() { return gdb_ ? &*gdb_ : nullptr; }

  // Paces the run at `speed` (0: not paced) on `events`, which must
  // outlive the pacer; `wait`, if any, waits for the wall clock.
  void attach(vsoc::EventQueue& events, double speed, Pacer::Wait wait = {});

 private:
  std::optional<GdbConnection> gdb_;
  std::optional<Pacer> pacer_;
};

}  // namespace sim
