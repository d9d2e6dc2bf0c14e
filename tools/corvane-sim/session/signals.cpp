#include "session/signals.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "leftovers.h"

namespace sim::signals {

namespace {

volatile std::sig_atomic_t g_received = 0;

extern "C" void on_signal(int sig) {
  if (g_received != 0) {
    leftovers::remove_now();
    static const char kErase[] = "\r\033[K";
    static const char kQuit[] =
        "corvane-sim: interrupted again: quitting at once, the outputs removed unfinished\n";
    // A terminal on stderr has the progress bar on its last line.
    termios tty;
    if (tcgetattr(STDERR_FILENO, &tty) == 0) (void)!write(STDERR_FILENO, kErase, sizeof kErase - 1);
    (void)!write(STDERR_FILENO, kQuit, sizeof kQuit - 1);
    _exit(128 + sig);
  }
  g_received = sig;
}

}  // namespace

void catch_stop_signals() {
  // Calls under way go on (a write, a wait for gnuplot); the waits that can
  // last (for a debugger, for its packets) look at received() themselves.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int received() {
  return g_received;
}

const char* name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace sim::signals
