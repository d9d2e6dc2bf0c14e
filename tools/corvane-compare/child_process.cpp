#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace compare {

namespace {

int exit_status(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Ends the child and its group after `sig`, within kEndBound, and reaps it.
void end_child(pid_t pid, int sig, const HeldSignals& held) {
  kill(-pid, sig == SIGINT || sig == SIGTERM ? sig : SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndBound;
  while (!has_ended(pid)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000};
    siginfo_t info;
    const int again = sigtimedwait(&held.set(), &info, &timeout);
    if (again > 0 && again != SIGCHLD) break;  // asked twice: at once
  }
  // The child if it is still there, and anything it started; a child that
  // has ended keeps its group until it is reaped.
  kill(-pid, SIGKILL);
  int wstatus;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

int wait_for(pid_t pid, const HeldSignals& held) {
  while (true) {
    int wstatus = 0;
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return exit_status(wstatus);
    if (done < 0 && errno != EINTR) return -1;
    siginfo_t info;
    const int sig = sigwaitinfo(&held.set(), &info);
    if (sig > 0 && sig != SIGCHLD) {
      end_child(pid, sig, held);
      throw Interrupted{sig};
    }
  }
}

}  // namespace

int run_child(const std::vector<std::string>& argv, const std::string& out_path,
              const std::string& err_path, const HeldSignals& held) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int spawned = posix_spawn(&pid, cargs[0], &fa, &attr, cargs.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    errno = spawned;
    return -1;
  }
  return wait_for(pid, held);
}

}  // namespace compare
