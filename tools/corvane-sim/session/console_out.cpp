#include "session/console_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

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
  if (std::fwrite(data, 1, n, out_) != n && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

std::string ConsoleOut::finish() {
  errno = 0;
  if ((std::fflush(out_) != 0 || std::ferror(out_)) && error_ == 0)
    error_ = errno != 0 ? errno : EIO;
  if (error_ == 0) return {};
  return std::string("cannot write standard output: ") + std::strerror(error_);
}

}  // namespace sim
