#include "sigrok.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "annotations.h"
#include "run_signals.h"

namespace check {

namespace {

constexpr const char* kSigrok = "sigrok-cli";
// What sigrok-cli may print: a line of annotations is short, --show's
// listing a few lines; a capture of this board gives at most an hour of
// frames, characters and periods.
constexpr size_t kMaxLine = 1 << 20, kMaxErrors = 1 << 16;
constexpr size_t kMaxItems = 20'000'000;

// A sigrok-cli process: what it writes to standard output goes to `on_line`
// line by line; its standard error is kept for the message of a failure.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string pending, errors;
  std::unique_ptr<AnnotationReader> reader;
  std::string collected;  // standard output, when there is no reader
};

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

Child spawn(const std::vector<std::string>& args, int stdin_fd) {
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
  Child c;
  c.pid = fork();
  if (c.pid == 0) exec_child(argv.data(), stdin_fd, out[1], err[1], parent);
  const int fork_errno = errno;
  if (c.pid > 0) track_child(c.pid);
  sigprocmask(SIG_SETMASK, &was, nullptr);
  close(out[1]);
  close(err[1]);
  if (c.pid < 0) {
    close(out[0]);
    close(err[0]);
    throw InputError("cannot start sigrok-cli: " + std::string(std::strerror(fork_errno)));
  }
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Kills and reaps the children still running (a run given up).
void end_children(std::vector<Child>& children) {
  for (auto& c : children) {
    if (c.pid <= 0) continue;
    kill(c.pid, SIGKILL);
    while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    untrack_child(c.pid);
    c.pid = -1;
  }
  for (auto& c : children)
    for (int* fd : {&c.out, &c.err})
      if (*fd >= 0) close(*fd), *fd = -1;
}

void take(Child& c, const char* data, size_t n) {
  if (!c.reader) {
    c.collected.append(data, n);
    if (c.collected.size() > kMaxLine) throw InputError("sigrok-cli printed more than 1 MiB");
    return;
  }
  c.pending.append(data, n);
  if (c.pending.size() > kMaxLine)
    throw InputError("sigrok-cli printed a line of more than 1 MiB: not a capture of this board");
  size_t from = 0;
  for (size_t nl; (nl = c.pending.find('\n', from)) != std::string::npos; from = nl + 1)
    c.reader->line(std::string_view(c.pending).substr(from, nl - from));
  c.pending.erase(0, from);
}

size_t items(const Capture& c) {
  return c.frames.size() + c.chars.size() + c.breaks_ns.size() + c.tx_pulses.size() +
         c.periods.size();
}

// Reads every child's output to its end and waits for it; a child that
// fails is reported with the first line of its standard error.
void read_all(std::vector<Child>& children, const Capture* capture) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& c : children) {
      if (c.out >= 0) fds.push_back({c.out, POLLIN, 0});
      if (c.err >= 0) fds.push_back({c.err, POLLIN, 0});
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw InputError("cannot read sigrok-cli's output");
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      for (auto& c : children) {
        if (p.fd != c.out && p.fd != c.err) continue;
        const ssize_t n = read(p.fd, buf.data(), buf.size());
        if (n > 0) {
          if (p.fd == c.out)
            take(c, buf.data(), static_cast<size_t>(n));
          else if (c.errors.size() < kMaxErrors)
            c.errors.append(buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(p.fd);
          (p.fd == c.out ? c.out : c.err) = -1;
        }
      }
    }
    if (capture != nullptr && items(*capture) > kMaxItems)
      throw InputError(capture->path +
                       ": more frames, characters and periods than an hour of "
                       "this board's wires hold: not a capture of this board");
  }
  std::string failure;
  for (auto& c : children) {
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    untrack_child(c.pid);
    c.pid = -1;
    if (c.reader) {
      if (!c.pending.empty()) c.reader->line(c.pending);
      c.reader->finish();
    }
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::string line = c.errors.substr(0, c.errors.find('\n'));
      failure = "sigrok-cli failed" + (line.empty() ? std::string() : ": " + line);
    }
  }
  if (!failure.empty()) throw InputError(failure);
}

void run(std::vector<Child>& children, const Capture* capture = nullptr) {
  try {
    read_all(children, capture);
  } catch (...) {
    end_children(children);
    throw;
  }
}

std::string read_head(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + path + ": " + std::strerror(errno));
  std::string head(limit, '\0');
  in.read(head.data(), static_cast<std::streamsize>(limit));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// Channels and sample rate from sigrok-cli --show.
void read_show(const std::string& text, Probe& p) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Samplerate: ", 0) == 0) {
      p.file_samplerate_hz = std::strtod(line.c_str() + 12, nullptr);
    } else if (line.rfind("- ", 0) == 0) {
      const size_t colon = line.rfind(": ");
      if (colon != std::string::npos && line.substr(colon + 2) == "logic")
        p.channels.push_back(line.substr(2, colon - 2));
    }
  }
}

std::vector<std::string> input_args(const std::string& path, const Probe& p) {
  if (p.format == "vcd")
    return {"-I", "vcd:downsample=" + std::to_string(p.downsample), "-i", path};
  return {"-i", path};
}

}  // namespace

Probe probe(const std::string& path, const Survey& survey) {
  Probe p;
  p.format = survey.format;
  p.file_samplerate_hz = survey.samplerate_hz;
  p.first_ns = survey.first_ns;
  std::vector<Child> children;
  if (p.format == "sr") {
    children.push_back(spawn({"-i", path, "--show"}, -1));
    run(children);
  } else {
    // sigrok's VCD input reads the whole file to count its samples: --show
    // is given only the header, which holds the timescale and the signals.
    const std::string head = read_head(path, 4 << 20);
    const size_t defs = head.find("$enddefinitions");
    const size_t end = defs == std::string::npos ? std::string::npos : head.find("$end", defs + 15);
    if (end == std::string::npos) throw InputError(path + ": its header is longer than 4 MiB");
    const std::string header = head.substr(0, end + 4) + "\n";
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw InputError("cannot make a pipe for sigrok-cli");
    children.push_back(spawn({"-I", "vcd", "-i", "-", "--show"}, in[0]));
    close(in[0]);
    // A header larger than the pipe is written while sigrok-cli reads it.
    for (size_t done = 0; done < header.size();) {
      const ssize_t n = write(in[1], header.data() + done, header.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
    run(children);
  }
  read_show(children[0].collected, p);
  if (p.channels.empty())
    throw InputError(path + ": no logic channels: not a sigrok session or VCD file sigrok reads");
  // The rate is the file's, as read here: sigrok's --show rounds it.
  p.file_samplerate_hz = survey.samplerate_hz;
  if (p.format == "vcd" && p.file_samplerate_hz > kVcdSamplerateHz)
    p.downsample = static_cast<int>(std::floor(p.file_samplerate_hz / kVcdSamplerateHz));
  return p;
}

void decode(const std::string& path, const Probe& probe, const Channels& ch, Capture& capture) {
  capture.path = path;
  capture.format = probe.format;
  capture.samplerate_hz = probe.samplerate_hz();
  capture.start_ns = probe.first_ns;
  capture.scl = ch.scl;
  capture.sda = ch.sda;
  capture.tx = ch.tx;
  capture.d12 = ch.d12;
  const std::vector<std::string> input = input_args(path, probe);
  std::vector<Child> children;
  auto start = [&](std::vector<std::string> decoders) {
    std::vector<std::string> args = input;
    args.insert(args.end(), decoders.begin(), decoders.end());
    args.push_back("--protocol-decoder-samplenum");
    children.push_back(spawn(args, -1));
    children.back().reader = std::make_unique<AnnotationReader>(capture);
  };
  // The I2C decoder costs the most: it runs in a process of its own, beside
  // the others.
  if (!ch.scl.empty() && !ch.sda.empty()) {
    start({"-P", "i2c:scl=" + ch.scl + ":sda=" + ch.sda, "-A",
           "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"});
  }
  std::vector<std::string> others;
  std::string annotations;
  if (!ch.tx.empty()) {
    others.insert(others.end(),
                  {"-P", "uart:rx=" + ch.tx + ":baudrate=9600:data_bits=8:parity=none:stop_bits=1",
                   "-P", "timing:data=" + ch.tx});
    // sigrok 0.5's uart decoder files its stop bits under rx-parity-ok.
    annotations = "uart=rx-start:rx-data:rx-stop:rx-parity-ok:rx-warnings:rx-break,timing=time";
  }
  if (!ch.d12.empty()) {
    others.insert(others.end(), {"-P", "pwm:data=" + ch.d12});
    annotations += (annotations.empty() ? "" : ",") + std::string("pwm=duty-cycle");
  }
  if (!others.empty()) {
    others.insert(others.end(), {"-A", annotations});
    start(others);
  }
  run(children, &capture);
}

}  // namespace check
