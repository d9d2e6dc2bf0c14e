// Pins of the STM32L152RE by port and number, and the NUCLEO-L152RE's board
// names for them (Arduino header and the debugger's virtual COM port).
#pragma once

#include <cstdint>

enum PinName : uint8_t {
  // Port A: 0x00 + n, port B: 0x10 + n.
  PA_0 = 0x00,
  PA_2 = 0x02,
  PA_3 = 0x03,
  PA_6 = 0x06,
  PB_8 = 0x18,
  PB_9 = 0x19,

  A0 = PA_0,
  D12 = PA_6,
  D14 = PB_9,
  D15 = PB_8,
  I2C_SDA = D14,
  I2C_SCL = D15,
  USBTX = PA_2,
  USBRX = PA_3,

  NC = 0xFF,
};

namespace mbed {

constexpr uint8_t pin_port(PinName p) {
  return static_cast<uint8_t>(p) >> 4;
}
constexpr uint8_t pin_number(PinName p) {
  return static_cast<uint8_t>(p) & 0xF;
}

}  // namespace mbed
