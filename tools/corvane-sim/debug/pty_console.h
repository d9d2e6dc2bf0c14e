// The console on a pseudo-terminal, as the ST-LINK's virtual COM port is on
// the host: a terminal program (picocom, screen, pyserial) opens the path and
// reads the bytes USART2 sends. With no program attached the bytes are
// dropped, as the probe drops them with no terminal open; one that reads
// slower than the simulation runs holds it back.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

class PtyConsole {
 public:
  PtyConsole() = default;
  ~PtyConsole();
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;

  // Creates the pseudo-terminal; "" or why it cannot.
  std::string open();
  const std::string& path() const { return path_; }
  void write(const char* data, size_t n);

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace sim
