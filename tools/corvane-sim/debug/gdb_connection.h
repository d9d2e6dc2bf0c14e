// The transport of GDB's Remote Serial Protocol: one TCP connection on the
// loopback interface, packets `$payload#checksum` with their acknowledgements,
// and the interrupt byte (Ctrl-C) a debugger sends while the target runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class GdbConnection {
 public:
  static constexpr size_t kMaxPacket = 0x4000;  // the payload size offered to the debugger

  GdbConnection() = default;
  ~GdbConnection();
  GdbConnection(const GdbConnection&) = delete;
  GdbConnection& operator=(const GdbConnection&) = delete;

  // Listens on 127.0.0.1:port (0: a free port); "" or why it cannot.
  std::string listen(uint16_t port);
  uint16_t port() const { return port_; }

  // Every wait for the debugger (its connection, its packets, its
  // acknowledgements) gives up within kLookMs once `stop` says so.
  void stop_waiting_when(std::function<bool()> stop) { stop_ = std::move(stop); }
  static constexpr int kLookMs = 100;

  enum class Accepted { kDebugger, kStopped, kFailed };
  // Waits for the debugger: a connection that sends something. One that
  // closes without a byte (a port probe) is not one: the wait goes on, and a
  // new connection takes the place of a silent one. kFailed with errno set.
  Accepted accept();

  // The next packet's payload, unescaped; "\x03" for an interrupt; nullopt
  // once the debugger is gone or the wait was stopped (stopped() says which).
  // Bad packets are answered with a NAK.
  std::optional<std::string> receive();
  bool stopped() const { return stopped_; }
  // Sends a packet (escaping what must be); false once the debugger is gone.
  bool send(std::string_view payload);
  // Without waiting: whether an interrupt has come (or the debugger left).
  bool interrupted();
  bool connected() const { return client_ >= 0; }
  void stop_acks() { acks_ = false; }
  void close();
  // The end of the session: `last` (if not empty) sent, and while the
  // debugger asks within kGoodbyeMs (gdb asks for the threads after an
  // exit), `answer` gives the replies; then the connection is shut down in
  // order (the debugger reads the end of the stream, never a reset), its
  // bytes drained, and closed. Each wait is bounded: a debugger that never
  // acknowledges holds the end for at most kGoodbyeMs.
  void end_session(std::string_view last,
                   const std::function<std::string(std::string_view)>& answer);
  static constexpr int kGoodbyeMs = 1000;

 private:
  // Reads more bytes into the buffer, waiting up to `timeout_ms` (-1: until
  // some come or the wait is stopped): 1 read, 0 none in time, -1 the
  // connection closed or the wait stopped.
  int fill(int timeout_ms);
  // receive() with a bound (-1: none): nullopt also when it is reached.
  std::optional<std::string> next_packet(int timeout_ms);
  // poll() on `fd` for reading, up to `timeout_ms` (-1: for ever), in steps
  // of kLookMs that look at stop_: > 0 readable, 0 timed out, < 0 error or
  // stopped.
  int wait_readable(int fd, int timeout_ms);
  bool write_all(std::string_view bytes);
  // A packet longer than any may be: dropped whole, up to its end, with a
  // NAK; false once the debugger is gone.
  bool drop_oversized();

  int listener_ = -1, client_ = -1;
  uint16_t port_ = 0;
  std::string in_;  // bytes received, not yet taken
  bool acks_ = true;
  bool interrupt_ = false;
  bool stopped_ = false;
  std::function<bool()> stop_;
  int ack_timeout_ms_ = -1;  // how long send() waits for an acknowledgement
};

}  // namespace sim
