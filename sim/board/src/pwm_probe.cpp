#include "board/pwm_probe.h"

#include "regs/stm32l152re.h"

namespace board {

PwmProbe::PwmProbe(const vsoc::Gpio& gpioa, vsoc::Timer& tim3, vsoc::Observer& observer)
    : gpioa_(gpioa), tim3_(tim3), observer_(observer) {
  tim3_.attach_output(kChannel, this);
}

PwmProbe::~PwmProbe() {
  tim3_.attach_output(kChannel, nullptr);
}

bool PwmProbe::routed() const {
  return gpioa_.routes(kPin, stm32::gpio::kAfTim3);
}

void PwmProbe::set_high(Ns t, bool high) {
  if (high == high_) return;
  high_ = high;
  if (listener_) listener_(t, high);
  if (observer_.listens(vsoc::Observer::kPins))
    observer_.to(vsoc::Observer::kPins).pin_level(t, kD12, high);
}

void PwmProbe::on_level(Ns t, bool high) {
  if (!routed() || high == high_) return;
  set_high(t, high);
  ++edges_;
}

void PwmProbe::on_period(Ns start, Ns period_ns, Ns high_ns) {
  if (!routed()) return;
  set_high(start, tim3_.output_high(kChannel));  // in step even if routed after the last edge
  ++periods_;
  high_ns_ = high_ns;
  period_ns_ = period_ns;
  if (reports_ != 0 && high_ns == reported_high_ns_) return;
  reported_high_ns_ = high_ns;
  ++reports_;
  observer_.to_all().pwm(start, high_ns, period_ns);
}

}  // namespace board
