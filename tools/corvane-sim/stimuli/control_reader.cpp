#include "stimuli/control_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace sim {

ControlReader::~ControlReader() {
  if (own_fd_) ::close(fd_);
}

std::string ControlReader::open(const std::string& path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    return {};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return "--control: cannot read " + path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "--control: cannot read " + path + ": it is a directory";
  // A FIFO's open for reading alone would wait for a writer.
  const int flags = S_ISFIFO(st.st_mode) ? O_RDWR | O_NONBLOCK : O_RDONLY | O_NONBLOCK;
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) return "--control: cannot read " + path + ": " + std::strerror(errno);
  own_fd_ = true;
  return {};
}

void ControlReader::wait_until(Deadline deadline, const LineSink& sink) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (ended_ || fd_ < 0) {
      if (deadline > now) std::this_thread::sleep_until(deadline);
      return;
    }
    const auto left =
        deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      ended_ = true;
      continue;
    }
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        take(buf, static_cast<size_t>(n), sink);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended_ = true;  // the end of the input (or it broke): nothing more comes
        if (!pending_.empty()) end_line(sink);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

void ControlReader::take(const char* data, size_t n, const LineSink& sink) {
  for (size_t k = 0; k < n; ++k) {
    if (data[k] == '\n')
      end_line(sink);
    else if (pending_.size() < kMaxLine)
      pending_ += data[k];
    else
      too_long_ = true;
  }
}

void ControlReader::end_line(const LineSink& sink) {
  if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  sink(pending_, too_long_);
  pending_.clear();
  too_long_ = false;
}

}  // namespace sim
