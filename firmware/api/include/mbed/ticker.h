// Calls a function periodically from the TIM5 interrupt. Drift-free: each
// call falls due exactly one period after the previous one's due time, not
// after the moment it ran; calls that fell behind are made back to back.
#pragma once

#include <cstdint>

#include "drivers/ticker_queue.h"

namespace mbed {

class Ticker : private drivers::TickerEvent {
 public:
  // Idle; starts the microsecond time base if it does not run yet.
  Ticker();
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Period in seconds, truncated to whole microseconds in single precision.
  void attach(void (*fn)(), float seconds);
  // The first call falls due `us` after this (0 counts as 1).
  void attach_us(void (*fn)(), uint32_t us);
  void detach();

 private:
  static void fire(drivers::TickerEvent& e);

  void (*fn_)() = nullptr;
  uint32_t period_us_ = 0;
};

}  // namespace mbed
