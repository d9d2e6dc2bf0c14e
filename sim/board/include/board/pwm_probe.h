// A probe on D12 (PA6): watches TIM3 channel 1's waveform while the pin is
// routed to the timer (AF2), tells the observer each change of the pin's
// level it sees (kPins) and each period whose high time differs from the
// last one reported.
#pragma once

#include <cstdint>
#include <functional>

#include "vsoc/models/gpio.h"
#include "vsoc/models/timer.h"
#include "vsoc/observer.h"

namespace board {

using vsoc::Ns;

class PwmProbe : public vsoc::TimerOutput {
 public:
  static constexpr int kPin = 6;      // PA6
  static constexpr int kChannel = 1;  // TIM3_CH1
  static constexpr vsoc::Pin kD12{0, kPin};

  // Attaches itself to `tim3`'s channel 1.
  PwmProbe(const vsoc::Gpio& gpioa, vsoc::Timer& tim3, vsoc::Observer& observer);
  ~PwmProbe() override;
  PwmProbe(const PwmProbe&) = delete;
  PwmProbe& operator=(const PwmProbe&) = delete;

  // Called at each change of the pin's level (a load wired to D12).
  void set_level_listener(std::function<void(Ns t, bool high)> listener) {
    listener_ = std::move(listener);
  }

  void on_level(Ns t, bool high) override;
  void on_period(Ns start, Ns period_ns, Ns high_ns) override;

  // What the probe has seen on the pin.
  bool high() const { return high_; }
  uint64_t edges() const { return edges_; }
  uint64_t periods() const { return periods_; }
  uint64_t reports() const { return reports_; }
  Ns last_high_ns() const { return high_ns_; }  // of the latest period
  Ns last_period_ns() const { return period_ns_; }

 private:
  bool routed() const;
  void set_high(Ns t, bool high);

  const vsoc::Gpio& gpioa_;
  vsoc::Timer& tim3_;
  vsoc::Observer& observer_;
  bool high_ = false;
  uint64_t edges_ = 0, periods_ = 0, reports_ = 0;
  Ns high_ns_ = 0, period_ns_ = 0;
  Ns reported_high_ns_ = 0;
  std::function<void(Ns, bool)> listener_;
};

}  // namespace board
