#include "mbed/pwm_out.h"

#include <bit>

#include "drivers/pwm_timer.h"

namespace mbed {

using drivers::PwmTimer;

PwmOut::PwmOut(PinName pin) : present_(pin == PA_6) {
  if (present_) PwmTimer::init(kDefaultPeriodUs);
}

void PwmOut::write(float value) {
  // Clamped on the bit pattern, which spares the soft-float compares: below
  // 1.0 with the sign clear is 0 <= value < 1; negative values and NaN give 0.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t us = 0;
  if (bits < 0x3F80'0000u)
    us = static_cast<uint32_t>(value * static_cast<float>(period_us_));
  else if (bits <= 0x7F80'0000u)  // 1.0 up to +infinity
    us = period_us_;
  set_pulse(us);
}

float PwmOut::read() const {
  return static_cast<float>(pulse_us_) / static_cast<float>(period_us_);
}

void PwmOut::period_us(int us) {
  if (us < 2) us = 2;  // ARR = 0 would stop the counter
  if (static_cast<uint32_t>(us) > PwmTimer::kMaxPeriodUs) us = PwmTimer::kMaxPeriodUs;
  period_us_ = static_cast<uint32_t>(us);
  if (present_) PwmTimer::set_period_us(period_us_);
  if (pulse_us_ > period_us_) set_pulse(period_us_);
}

void PwmOut::pulsewidth_us(int us) {
  if (us < 0) us = 0;
  const uint32_t pulse = static_cast<uint32_t>(us);
  set_pulse(pulse < period_us_ ? pulse : period_us_);
}

void PwmOut::set_pulse(uint32_t us) {
  pulse_us_ = us;
  if (present_) PwmTimer::set_pulse_us(us);
}

}  // namespace mbed
