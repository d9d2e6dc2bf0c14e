// TIM5 as the free-running 32-bit microsecond counter: the time base of
// mbed::Ticker and of the drivers' time-outs. Channel 1's compare is the
// ticker interrupt (TIM5, IRQ 46, left at its reset priority 0, the highest).
#pragma once

#include <cstdint>

namespace drivers {

class UsTicker {
 public:
  static constexpr int kIrq = 46;  // TIM5

  // Starts TIM5 at 1 MHz from the APB1 timer clock running now (PSC =
  // clock / 1 MHz - 1). Does nothing while the counter already runs, so
  // call it after the system clock is set up.
  static void init();
  // Microseconds; wraps at 2^32 (71.6 minutes). Starts the counter if needed.
  static uint32_t read();
  // Milliseconds for time-outs. Each call adds the microseconds counted since
  // the previous call (a 32-bit difference, so across the counter's wrap as
  // well) to a running millisecond count; it must be called at least once
  // every 71 minutes to stay exact, and wraps at 2^32 ms.
  static uint32_t read_ms();

  // Interrupt when the counter reaches `timestamp`; if it has already passed,
  // the interrupt is pended so it is not missed.
  static void set_interrupt(uint32_t timestamp);
  // Arms the compare for `timestamp`; false when it has already passed (and
  // nothing is pended).
  static bool arm(uint32_t timestamp);
  static void disable_interrupt();
  static void clear_interrupt();
};

}  // namespace drivers

// Clears the compare flag and serves the ticker queue.
extern "C" void TIM5_IRQHandler();
