// The transport of GDB's Remote Serial Protocol: one TCP connection on the
// loopback interface, packets `$payload#checksum` with their acknowledgements,
// and the interrupt byte (Ctrl-C) a debugger sends while the target runs.
#pragma once

#include <cstdint>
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
  // Waits for the debugger to connect; false if accepting failed.
  bool accept();

  // The next packet's payload, unescaped; "\x03" for an interrupt; nullopt
  // once the debugger is gone. Bad packets are answered with a NAK.
  std::optional<std::string> receive();
  // Sends a packet (escaping what must be); false once the debugger is gone.
  bool send(std::string_view payload);
  // Without waiting: whether an interrupt has come (or the debugger left).
  bool interrupted();
  bool connected() const { return client_ >= 0; }
  void stop_acks() { acks_ = false; }
  void close();

 private:
  // Reads more bytes into the buffer; false once the connection is closed.
  bool fill(bool wait);
  bool write_all(std::string_view bytes);
  // A packet longer than any may be: dropped whole, up to its end, with a
  // NAK; false once the debugger is gone.
  bool drop_oversized();

  int listener_ = -1, client_ = -1;
  uint16_t port_ = 0;
  std::string in_;  // bytes received, not yet taken
  bool acks_ = true;
  bool interrupt_ = false;
};

}  // namespace sim
