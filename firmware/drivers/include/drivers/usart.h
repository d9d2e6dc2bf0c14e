// USART2 on PA2 (TX) / PA3 (RX), AF7: 8N1, 16x oversampling, polled transmit.
#pragma once

#include <cstdint>

namespace drivers {

class Usart {
 public:
  // GPIO, clock, BRR = PCLK1 / baud (rounded) from the clock running now,
  // 8 data bits, no parity, 1 stop bit; UE, TE and RE set.
  static void init(uint32_t baud);
  // True when USART2 is enabled for transmission (UE and TE).
  static bool enabled();
  // Waits for room in the transmit data register, then hands it the byte.
  static void putc(char c);
  // Waits until the last frame has left the shift register.
  static void flush();
};

}  // namespace drivers
