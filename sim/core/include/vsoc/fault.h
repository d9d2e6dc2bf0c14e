// How a run ends early: the end of the simulated time, or a firmware fault.
#pragma once

#include <stdexcept>

namespace vsoc {

// Thrown out of a register access when the run's end time is reached; it
// unwinds the firmware back to the host start-up code.
struct Stopped {};

// A firmware error the real chip would fault on (bus fault, a wait that can
// never end). Unwinds like Stopped; the simulator reports it and exits.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vsoc
