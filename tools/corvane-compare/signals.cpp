#include "signals.h"

#include <unistd.h>

namespace compare {

namespace {

constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The signals handled: kEnding, but SIGHUP or SIGQUIT if ignored at the
// start (nohup ignores SIGHUP). SIGINT and SIGTERM always, as corvane-sim.
sigset_t g_handled;

extern "C" void on_ending_signal(int sig) {
  const char* line = interrupted_line(sig);
  size_t n = 0;
  while (line[n] != '\0') ++n;
  (void)!write(STDERR_FILENO, line, n);
  _exit(128 + sig);
}

}  // namespace

const char* interrupted_line(int signal) {
  switch (signal) {
    case SIGHUP:
      return "corvane-compare: interrupted by SIGHUP\n";
    case SIGINT:
      return "corvane-compare: interrupted by SIGINT\n";
    case SIGQUIT:
      return "corvane-compare: interrupted by SIGQUIT\n";
    case SIGTERM:
      return "corvane-compare: interrupted by SIGTERM\n";
    default:
      return "corvane-compare: interrupted by a signal\n";
  }
}

void end_on_signals() {
  sigemptyset(&g_handled);
  for (const int sig : kEnding) {
    struct sigaction before {};
    const bool may_stay_ignored = sig == SIGHUP || sig == SIGQUIT;
    if (may_stay_ignored && sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigaddset(&g_handled, sig);
  }
}

HeldSignals::HeldSignals() : held_(g_handled) {
  sigaddset(&held_, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &held_, &before_);
}

HeldSignals::~HeldSignals() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace compare
