// Analog input on an ADC pin. Only A0 (PA_0, ADC_IN0) is wired to the
// converter; other pins read 0.
#pragma once

#include <cstdint>

#include "mbed/pin_names.h"

namespace mbed {

class AnalogIn {
 public:
  // A conversion that has not finished after this long reads 0.
  static constexpr uint32_t kTimeoutMs = 10;

  // Puts the pin in analog mode and sets up the ADC (once per chip).
  explicit AnalogIn(PinName pin);

  // The input as a fraction of VREF+, 0.0f .. 1.0f (raw 4095 reads exactly 1.0f).
  float read();
  // The input scaled to 0 .. 0xFFFF.
  unsigned short read_u16();

 private:
  uint16_t read_raw();
  PinName pin_;
};

}  // namespace mbed
