#include "sigrok_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "input_error.h"
#include "run_signals.h"

namespace check {

namespace {

constexpr const char* kSigrok = "sigrok-cli";
// What sigrok-cli may print: a line of annotations is short, --show's
// listing a few lines; a capture of this board gives at most an hour of
// frames, characters and periods.
constexpr size_t kMaxLine = 1 << 20, kMaxErrors = 1 << 16;
constexpr size_t kMaxItems = 20'000'000;

// In the child, between fork and exec: only async-signal-safe calls. It
// dies with corvane-check (PR_SET_PDEATHSIG, and the pipes it writes to),
// with every signal at its default and none blocked.
[[noreturn]] void exec_child(char* const* argv, int stdin_fd, int out, int err, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execvp(argv[0], argv);
  const char* what = "corvane-check: cannot run sigrok-cli (Debian package sigrok-cli)\n";
  if (write(2, what, std::strlen(what)) < 0) _exit(127);
  _exit(127);
}

// Waits for the process to end; its wait status (0 if it cannot be had).
int reap(SigrokProcess& p) {
  int status = 0;
  while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
  }
  untrack_child(p.pid);
  p.pid = -1;
  return status;
}

// Kills and reaps the processes still running (a run given up).
void end_processes(std::vector<SigrokProcess>& processes) {
  for (auto& p : processes) {
    if (p.pid <= 0) continue;
    kill(p.pid, SIGKILL);
    reap(p);
  }
  for (auto& p : processes)
    for (int* fd : {&p.out, &p.err})
      if (*fd >= 0) close(*fd), *fd = -1;
}

void take(SigrokProcess& p, const char* data, size_t n) {
  if (!p.reader) {
    p.collected.append(data, n);
    if (p.collected.size() > kMaxLine) throw InputError("sigrok-cli printed more than 1 MiB");
    return;
  }
  p.pending.append(data, n);
  if (p.pending.size() > kMaxLine)
    throw InputError("sigrok-cli printed a line of more than 1 MiB: not a capture of this board");
  size_t from = 0;
  for (size_t nl; (nl = p.pending.find('\n', from)) != std::string::npos; from = nl + 1)
    p.reader->line(std::string_view(p.pending).substr(from, nl - from));
  p.pending.erase(0, from);
}

// The pipes still open, to poll.
std::vector<pollfd> open_pipes(const std::vector<SigrokProcess>& processes) {
  std::vector<pollfd> fds;
  for (const auto& p : processes) {
    if (p.out >= 0) fds.push_back({p.out, POLLIN, 0});
    if (p.err >= 0) fds.push_back({p.err, POLLIN, 0});
  }
  return fds;
}

// Waits until one of `fds` is ready; false when a signal came first.
bool wait_ready(std::vector<pollfd>& fds) {
  if (poll(fds.data(), fds.size(), -1) >= 0) return true;
  if (errno == EINTR) return false;
  throw InputError("cannot read sigrok-cli's output");
}

// One read of `fd`, a pipe of `p`; at its end (or a failed read) it is closed.
void read_pipe(SigrokProcess& p, int fd, std::vector<char>& buf) {
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n > 0) {
    if (fd == p.out)
      take(p, buf.data(), static_cast<size_t>(n));
    else if (p.errors.size() < kMaxErrors)
      p.errors.append(buf.data(), static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    (fd == p.out ? p.out : p.err) = -1;
  }
}

size_t items(const Capture& c) {
  return c.frames.size() + c.chars.size() + c.breaks_ns.size() + c.tx_pulses.size() +
         c.periods.size();
}

// Waits for each process, its last line given to its reader; a process that
// failed is reported with the first line of its standard error.
void wait_all(std::vector<SigrokProcess>& processes) {
  std::string failure;
  for (auto& p : processes) {
    const int status = reap(p);
    if (p.reader) {
      if (!p.pending.empty()) p.reader->line(p.pending);
      p.reader->finish();
    }
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::string line = p.errors.substr(0, p.errors.find('\n'));
      failure = "sigrok-cli failed" + (line.empty() ? std::string() : ": " + line);
    }
  }
  if (!failure.empty()) throw InputError(failure);
}

void read_all(std::vector<SigrokProcess>& processes, const Capture* capture) {
  std::vector<char> buf(1 << 16);
  for (std::vector<pollfd> fds; !(fds = open_pipes(processes)).empty();) {
    if (!wait_ready(fds)) continue;
    for (const auto& ready : fds) {
      if (ready.revents == 0) continue;
      for (auto& p : processes)
        if (ready.fd == p.out || ready.fd == p.err) read_pipe(p, ready.fd, buf);
    }
    if (capture != nullptr && items(*capture) > kMaxItems)
      throw InputError(capture->path +
                       ": more frames, characters and periods than an hour of "
                       "this board's wires hold: not a capture of this board");
  }
  wait_all(processes);
}

}  // namespace

SigrokProcess start_sigrok(const std::vector<std::string>& args, int stdin_fd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw InputError("cannot make a pipe for sigrok-cli");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw InputError("cannot make a pipe for sigrok-cli");
  }
  std::vector<std::string> argv_text = args;
  argv_text.insert(argv_text.begin(), kSigrok);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No handler of ours runs in the child: signals wait until it has reset them.
  sigset_t all, was;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &was);
  const pid_t parent = getpid();
  SigrokProcess p;
  p.pid = fork();
  if (p.pid == 0) exec_child(argv.data(), stdin_fd, out[1], err[1], parent);
  const int fork_errno = errno;
  if (p.pid > 0) track_child(p.pid);
  sigprocmask(SIG_SETMASK, &was, nullptr);
  close(out[1]);
  close(err[1]);
  if (p.pid < 0) {
    close(out[0]);
    close(err[0]);
    throw InputError("cannot start sigrok-cli: " + std::string(std::strerror(fork_errno)));
  }
  p.out = out[0];
  p.err = err[0];
  return p;
}

void run_to_end(std::vector<SigrokProcess>& processes, const Capture* capture) {
  try {
    read_all(processes, capture);
  } catch (...) {
    end_processes(processes);
    throw;
  }
}

}  // namespace check
