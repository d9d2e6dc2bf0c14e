#include "run_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace check {

namespace {

constexpr size_t kMaxChildren = 8;
std::atomic<pid_t> children[kMaxChildren];
// The path the handler removes: written before the file is created, read by
// the handler only when `partial_set` says it is whole.
char partial_path[4096];
std::atomic<bool> partial_set{false};

void say(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t done = write(STDERR_FILENO, text, n);
    if (done <= 0) return;
    text += done, n -= static_cast<size_t>(done);
  }
}

void on_signal(int signo) {
  for (auto& c : children)
    if (const pid_t pid = c.load(); pid > 0) kill(pid, SIGKILL);
  if (partial_set.load()) unlink(partial_path);
  say(signo == SIGINT    ? "corvane-check: interrupted (SIGINT): nothing reported\n"
      : signo == SIGTERM ? "corvane-check: stopped (SIGTERM): nothing reported\n"
                         : "corvane-check: stopped (SIGHUP): nothing reported\n");
  _exit(128 + signo);
}

}  // namespace

void end_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigfillset(&sa.sa_mask);  // one handler at a time
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

void track_child(pid_t pid) {
  for (auto& c : children) {
    pid_t none = 0;
    if (c.compare_exchange_strong(none, pid)) return;
  }
}

void untrack_child(pid_t pid) {
  for (auto& c : children) {
    pid_t was = pid;
    if (c.compare_exchange_strong(was, 0)) return;
  }
}

void set_partial_output(const std::string& path) {
  partial_set = false;
  if (path.empty() || path.size() >= sizeof partial_path) return;
  std::memcpy(partial_path, path.c_str(), path.size() + 1);
  partial_set = true;
}

}  // namespace check
