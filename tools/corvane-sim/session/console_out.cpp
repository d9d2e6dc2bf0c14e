#include "session/console_out.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

ConsoleOut::ConsoleOut(bool quiet, bool live) : quiet_(quiet), live_(live) {
  struct stat st;
  pipe_ = fstat(fileno(out_), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::string ConsoleOut::open_pty() {
  pty_.emplace();
  const std::string error = pty_->open();
  return error.empty() ? error : "--pty: " + error;
}

void ConsoleOut::announce_pty() const {
  if (!pty_) return;
  std::fprintf(stderr, "corvane-sim: the console is on %s (9600 8N1)\n", pty_->path().c_str());
  std::fflush(stderr);
}

board::Terminal::ByteSink ConsoleOut::sink() {
  const bool share_terminal = isatty(fileno(stderr)) && isatty(fileno(stdout));
  return [this, share_terminal](const char* data, size_t n) { write(data, n, share_terminal); };
}

void ConsoleOut::write(const char* data, size_t n, bool share_terminal) {
  if (pty_) pty_->write(data, n);
  if (quiet_) return;
  if (share_terminal && progress_ != nullptr) progress_->clear();
  errno = 0;
  if (std::fwrite(data, 1, n, out_) != n ||
      (live_ && std::memchr(data, '\n', n) != nullptr && std::fflush(out_) != 0)) {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
}

bool ConsoleOut::write_failed() const {
  if (error_ == 0 && pipe_ && !quiet_) {
    // A pipe or socket whose reader has gone reports an error to poll.
    pollfd p{fileno(out_), POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0) error_ = EPIPE;
  }
  return error_ != 0;
}

std::string ConsoleOut::finish() {
  errno = 0;
  if ((std::fflush(out_) != 0 || std::ferror(out_)) && error_ == 0)
    error_ = errno != 0 ? errno : EIO;
  if (error_ == 0) return {};
  return std::string("cannot write standard output: ") + std::strerror(error_);
}

}  // namespace sim
