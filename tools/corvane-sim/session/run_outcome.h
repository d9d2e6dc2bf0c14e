// How the firmware's run ended.
#pragma once

#include <optional>
#include <string>

namespace sim {

struct RunOutcome {
  std::optional<std::string> fault;  // none: the run was ended (its time, a stop)
  bool never_ran = false;            // --gdb: no debugger came (a signal, a failure)
};

}  // namespace sim
