#include "debug/gdb_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sim {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A packet's payload, `body` unescaped, if its checksum (the digits `hi` and
// `lo`) is right and it is not longer than offered.
std::optional<std::string> payload_of(std::string_view body, char hi, char lo) {
  const int h = hex_digit(hi), l = hex_digit(lo);
  uint8_t sum = 0;
  for (const char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  if (h < 0 || l < 0 || sum != ((h << 4) | l) || body.size() > GdbConnection::kMaxPacket)
    return std::nullopt;
  std::string payload;
  payload.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '}' && i + 1 < body.size())
      payload += static_cast<char>(body[++i] ^ 0x20);
    else
      payload += body[i];
  }
  return payload;
}

}  // namespace

GdbConnection::~GdbConnection() {
  close();
  if (listener_ >= 0) ::close(listener_);
}

std::string GdbConnection::listen(uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
  if (::listen(listener_, 1) != 0) return std::string("listen: ") + std::strerror(errno);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return "";
}

GdbConnection::Accepted GdbConnection::accept() {
  int silent = -1;  // connected, nothing sent yet
  for (;;) {
    if (stop_ && stop_()) {
      if (silent >= 0) ::close(silent);
      stopped_ = true;
      return Accepted::kStopped;
    }
    pollfd p[2] = {{listener_, POLLIN, 0}, {silent, POLLIN, 0}};  // poll skips fd -1
    const int n = ::poll(p, 2, kLookMs);
    if (n < 0 && errno != EINTR) {
      if (silent >= 0) ::close(silent);
      return Accepted::kFailed;
    }
    if (n <= 0) continue;
    if (p[1].revents != 0) {
      char buf[4096];
      const ssize_t k = ::recv(silent, buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      // A debugger opens with an acknowledgement, a packet or an interrupt;
      // a connection that closes first, or says something else, is not one.
      if (k > 0 && std::strchr("+-$\x03", buf[0]) != nullptr) {
        client_ = silent;
        in_.assign(buf, static_cast<size_t>(k));
        break;
      }
      ::close(silent);
      silent = -1;
      continue;
    }
    if ((p[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        if (silent >= 0) ::close(silent);
        return Accepted::kFailed;
      }
      if (silent >= 0) ::close(silent);
      silent = fd;
    }
  }
  // Each packet is a round trip: Nagle's delay would make every one wait.
  const int on = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::close(listener_);
  listener_ = -1;
  return Accepted::kDebugger;
}

void GdbConnection::close() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

int GdbConnection::wait_readable(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int step = kLookMs;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      step = static_cast<int>(std::clamp<int64_t>(left, 0, kLookMs));
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, step);
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
    if (timeout_ms == 0) return 0;
    if (stop_ && stop_()) {
      stopped_ = true;
      return -1;
    }
    if (timeout_ms > 0 && Clock::now() >= deadline) return 0;
  }
}

int GdbConnection::fill(int timeout_ms) {
  if (client_ < 0) return -1;
  const int ready = wait_readable(client_, timeout_ms);
  if (ready <= 0) {
    if (ready < 0 && !stopped_) close();
    return ready;
  }
  char buf[4096];
  ssize_t n;
  do n = ::recv(client_, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    close();
    return -1;
  }
  in_.append(buf, static_cast<size_t>(n));
  return 1;
}

bool GdbConnection::write_all(std::string_view bytes) {
  while (!bytes.empty() && client_ >= 0) {
    const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return client_ >= 0;
}

bool GdbConnection::interrupted() {
  if (fill(0) < 0) return true;
  for (size_t k = 0; k < in_.size(); ++k) {
    if (in_[k] != '\x03') continue;
    in_.erase(k, 1);
    interrupt_ = true;
    break;
  }
  return std::exchange(interrupt_, false);
}

std::optional<std::string> GdbConnection::receive() {
  return next_packet(-1);
}

std::optional<std::string> GdbConnection::next_packet(int timeout_ms) {
  if (interrupt_) {
    interrupt_ = false;
    return std::string("\x03");
  }
  for (;;) {
    // Outside a packet: acknowledgements, the interrupt byte, noise.
    size_t k = 0;
    while (k < in_.size() && in_[k] != '$') {
      if (in_[k] == '\x03') {
        in_.erase(0, k + 1);
        return std::string("\x03");
      }
      ++k;
    }
    in_.erase(0, k);
    const size_t hash = in_.find('#');
    if (in_.empty() || hash == std::string::npos || hash + 2 >= in_.size()) {
      // The rest is to come; one longer than any packet may be is dropped.
      const bool more = in_.size() > 2 * kMaxPacket + 8 ? drop_oversized() : fill(timeout_ms) > 0;
      if (!more) return std::nullopt;
      continue;
    }
    const std::optional<std::string> payload =
        payload_of(std::string_view(in_.data() + 1, hash - 1), in_[hash + 1], in_[hash + 2]);
    in_.erase(0, hash + 3);
    if (acks_ && !write_all(payload ? "+" : "-")) return std::nullopt;
    if (payload) return payload;
  }
}

bool GdbConnection::drop_oversized() {
  in_.clear();
  if (acks_ && !write_all("-")) return false;
  for (;;) {
    if (fill(-1) <= 0) return false;
    const size_t end = in_.find('#');
    if (end != std::string::npos) {
      in_.erase(0, std::min(in_.size(), end + 3));
      return true;
    }
    in_.clear();
  }
}

bool GdbConnection::send(std::string_view payload) {
  std::string packet = "$";
  uint8_t sum = 0;
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      packet += '}';
      sum = static_cast<uint8_t>(sum + '}');
      packet += static_cast<char>(c ^ 0x20);
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c ^ 0x20));
    } else {
      packet += c;
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
  }
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum);
  packet += tail;
  // With acknowledgements, a NAK asks for the packet again (a few times).
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!write_all(packet)) return false;
    if (!acks_) return true;
    for (;;) {
      const size_t k = in_.find_first_of("+-$\x03");
      if (k == std::string::npos) {
        in_.clear();
        const int got = fill(ack_timeout_ms_);
        if (got < 0) return false;
        if (got == 0) return true;  // no acknowledgement in time: given up on
        continue;
      }
      const char c = in_[k];
      if (c == '$') return true;  // a new packet: the ack was lost
      if (c == '\x03') {
        interrupt_ = true;
        in_.erase(0, k + 1);
        continue;
      }
      in_.erase(0, k + 1);
      if (c == '+') return true;
      break;  // '-': again
    }
  }
  return true;
}

}  // namespace sim

namespace sim {

void GdbConnection::end_session(std::string_view last,
                                const std::function<std::string(std::string_view)>& answer) {
  if (client_ < 0) return;
  // The run is over whatever asked it to end: these waits are bounded.
  stop_ = nullptr;
  stopped_ = false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kGoodbyeMs);
  const auto left = [&] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<int64_t>(ms, 0));
  };
  ack_timeout_ms_ = left();
  if (!last.empty()) send(last);
  // What the debugger asks right after (it has nothing to ask once it has
  // been quiet for kQuietMs).
  constexpr int kQuietMs = 200;
  while (client_ >= 0 && left() > 0) {
    const std::optional<std::string> packet = next_packet(std::min(left(), kQuietMs));
    if (!packet) break;
    if (*packet == "\x03") continue;
    ack_timeout_ms_ = left();
    if (!send(answer(*packet))) break;
  }
  if (client_ >= 0) {
    ::shutdown(client_, SHUT_WR);
    // Bytes left unread would make close() reset the connection.
    char buf[4096];
    while (::recv(client_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  close();
}

}  // namespace sim
