// The terminal on the debugger's virtual COM port (USART2 TX). Every byte
// goes unchanged to a byte sink as its stop bit ends (the simulator points
// the sink at its standard output); bytes are also grouped into lines, up
// to and including LF, reported to the observer with the time of the
// line's first start bit and of its last stop bit's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vsoc/observer.h"
#include "vsoc/time.h"

namespace vsoc {
class Usart;
}

namespace board {

using vsoc::Ns;

class Terminal {
 public:
  using ByteSink = std::function<void(const char* data, std::size_t length)>;

  // Either may be empty / null.
  Terminal(ByteSink sink, vsoc::Observer* observer);

  // Listens to `usart`'s transmitter.
  void connect(vsoc::Usart& usart);

  // One frame received: start bit at `start`, stop bit ends at `end`.
  void frame(vsoc::Ns start, vsoc::Ns end, uint8_t byte);

  // End of the run: reports an unterminated last line (without LF) as a
  // console line of its own. Nothing happens when no bytes are pending.
  void flush();

  // Bytes of the current, unterminated line.
  const std::string& pending() const { return line_; }

 private:
  ByteSink sink_;
  vsoc::Observer* observer_;
  std::string line_;
  vsoc::Ns line_start_ = 0;
  vsoc::Ns line_end_ = 0;
};

}  // namespace board
