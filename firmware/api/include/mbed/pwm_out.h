// PWM output on D12 (PA6, TIM3 channel 1): 20 ms period, 1 us resolution.
// A new duty cycle takes effect at the start of the next period.
#pragma once

#include <cstdint>

#include "mbed/pin_names.h"

namespace mbed {

class PwmOut {
 public:
  static constexpr uint32_t kDefaultPeriodUs = 20000;

  // Starts the output low (duty 0). Only PA_6 has a timer here; on any other
  // pin the object does nothing.
  explicit PwmOut(PinName pin);

  // Duty cycle 0.0..1.0 (clamped): high time = (uint32_t)(value * period) us.
  void write(float value);
  float read() const;
  // Period (2..65536 us) from the next period on; the high time is kept,
  // cut to the period.
  void period_us(int us);
  void pulsewidth_us(int us);

  PwmOut& operator=(float value) {
    write(value);
    return *this;
  }
  operator float() const { return read(); }

 private:
  void set_pulse(uint32_t us);

  bool present_;
  uint32_t period_us_ = kDefaultPeriodUs;
  uint32_t pulse_us_ = 0;
};

}  // namespace mbed
