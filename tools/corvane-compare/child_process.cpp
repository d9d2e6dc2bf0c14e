#include "child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace compare {

namespace {

// In the child, between fork and exec: only async-signal-safe calls. The
// signals are held here (HeldSignals), so no handler of ours runs in it; it
// gets a group of its own, dies with corvane-compare even when that is
// killed (PR_SET_PDEATHSIG), and starts with every signal at its default
// and none blocked. Why it could not be started goes back through `failed`
// (closed by the exec): errno.
[[noreturn]] void exec_child(char* const* argv, const char* out, const char* err, pid_t parent,
                             int failed) {
  if (setpgid(0, 0) == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0 && o >= 0 && e >= 0 && dup2(in, 0) >= 0 && dup2(o, 1) >= 0 && dup2(e, 2) >= 0) {
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execv(argv[0], argv);
    }
  }
  const int why = errno;
  // If even this fails, the parent sees the child exit with 127.
  [[maybe_unused]] const ssize_t told = write(failed, &why, sizeof why);
  _exit(127);
}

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
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) exec_child(cargs.data(), out_path.c_str(), err_path.c_str(), parent, failed[1]);
  const int fork_errno = errno;
  close(failed[1]);
  if (pid < 0) {
    close(failed[0]);
    errno = fork_errno;
    return -1;
  }
  setpgid(pid, pid);  // also here, so that the group is there for a signal at once
  int why = 0;
  ssize_t n;
  while ((n = read(failed[0], &why, sizeof why)) < 0 && errno == EINTR) {
  }
  close(failed[0]);
  if (n == sizeof why) {
    int wstatus;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    errno = why;
    return -1;
  }
  return wait_for(pid, held);
}

}  // namespace compare
