// SIGINT and SIGTERM: the first asks the run to stop at its next look, as if
// --time ended there; a second quits at once, removing the run's .partial
// files and ending its child (sim::leftovers). SIGPIPE is ignored: a closed
// pipe on standard output is a failed write (EPIPE), reported as any other.
// The signal received is the simulator's one process-wide state: a signal
// handler has nowhere else to put it.
#pragma once

namespace sim::signals {

// From now on, for the rest of the process.
void catch_stop_signals();
// The signal received (SIGINT or SIGTERM), or 0.
int received();
// "SIGINT", "SIGTERM".
const char* name(int sig);

}  // namespace sim::signals
