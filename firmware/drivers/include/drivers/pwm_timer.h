// TIM3 channel 1 on PA6 (AF2) as a PWM output counting in microseconds:
// PWM mode 1, active high, CCR1 and ARR preloaded so that a change takes
// effect at the start of the next period and never cuts the running one.
#pragma once

#include <cstdint>

namespace drivers {

class PwmTimer {
 public:
  static constexpr uint32_t kMaxPeriodUs = 0x10000;  // 16-bit counter

  // Starts the output with `period_us` (2..65536) and the pin low until a
  // pulse is set. Uses the APB1 timer clock running now.
  static void init(uint32_t period_us);
  // High time of the following periods; >= the period keeps the pin high.
  static void set_pulse_us(uint32_t us);
  static void set_period_us(uint32_t us);
};

}  // namespace drivers
