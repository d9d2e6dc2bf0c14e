// The signals that end corvane-compare: SIGINT and SIGTERM, as they end
// corvane-sim, and SIGHUP and SIGQUIT unless ignored when it started (as
// nohup ignores SIGHUP): a terminal sends those to its foreground job, which
// the runs are not part of. Outside the runs there is nothing to clean up:
// one ends the program at once with a line on stderr and exit status 128 +
// the signal. While a run goes on they are held (blocked), for the wait for
// its child to take: it ends the child, and the run's directory goes before
// the signals are let through again.
#pragma once

#include <signal.h>

namespace compare {

// Installs the handlers. Called first, before anything is made.
void end_on_signals();

// The signal a wait took (after ending its child).
struct Interrupted {
  int signal = 0;
};

// "corvane-compare: interrupted by SIGTERM\n".
const char* interrupted_line(int signal);

// Holds the signals that end the program, and SIGCHLD, while alive; one
// that came meanwhile ends the program when it goes.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // What a wait takes: the signals held, SIGCHLD included.
  const sigset_t& set() const { return held_; }

 private:
  sigset_t held_, before_;
};

}  // namespace compare
