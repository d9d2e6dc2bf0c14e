#include "debug/pty_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

PtyConsole::~PtyConsole() {
  if (master_ >= 0) ::close(master_);
}

std::string PtyConsole::open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    return std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
  const char* name = ::ptsname(master_);
  if (name == nullptr) return std::string("ptsname: ") + std::strerror(errno);
  path_ = name;
  // Raw, as a serial port: the bytes reach the reader as sent (no CR/LF
  // translation, no echo). The setting stays with the terminal.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return "cannot open " + path_ + ": " + std::strerror(errno);
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  return "";
}

void PtyConsole::write(const char* data, size_t n) {
  while (n > 0) {
    pollfd p{master_, POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0 && errno != EINTR) return;
    if (p.revents & POLLHUP) return;  // no terminal open: dropped
    const ssize_t k = ::write(master_, data, n);
    if (k > 0) {
      data += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) return;
    // The reader is behind: wait for it (or for it to go).
    pollfd w{master_, POLLOUT, 0};
    ::poll(&w, 1, 100);
  }
}

}  // namespace sim
