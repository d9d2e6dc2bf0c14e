// The SCL timing of an I2C transfer, latched by the controller at its START:
// one SCL period is `low_cycles` + `high_cycles` of PCLK1, the high time
// counted from when the master sees SCL high (the bus's rise included).
//
// A byte is 9 such periods (8 data bits MSB first and the ACK bit) from its
// start, the SCL fall before its first bit. In each period SDA takes the bit
// in the middle of SCL low, SCL is released at the end of the low time (the
// bit is sampled while it is high) and falls at the end of the period. Every
// edge is worked out from whole PCLK1 cycles since the byte's start, so
// rounding to ns never piles up from bit to bit. The controller's own events
// and what it publishes of a byte's edges both come from here.
#pragma once

#include <cstdint>

#include "vsoc/time.h"

namespace vsoc {

struct SclTiming {
  uint32_t pclk1_hz = 0;
  uint32_t low_cycles = 0;
  uint32_t high_cycles = 0;
  bool operator==(const SclTiming&) const = default;

  uint64_t period_cycles() const { return uint64_t{low_cycles} + high_cycles; }
  Ns period_ns() const { return at(period_cycles()); }
  Ns low_ns() const { return at(low_cycles); }
  Ns high_ns() const { return at(high_cycles); }

  // From a byte's start, for bit k = 0..8 (8: the ACK bit):
  // SDA takes bit k, in the middle of SCL low;
  Ns sda_change(unsigned k) const { return at(k * period_cycles() + low_cycles / 2); }
  // SCL is released: bit k is on the bus for the receiver to sample;
  Ns scl_rise(unsigned k) const { return at(k * period_cycles() + low_cycles); }
  // SCL falls: bit k's clock is over (scl_fall(8): the byte is).
  Ns scl_fall(unsigned k) const { return at((k + 1) * period_cycles()); }
  // The ACK bit's driver lets SDA go, a quarter of a low time after the
  // ninth clock.
  Ns sda_release() const { return at(9 * period_cycles() + low_cycles / 4); }

 private:
  Ns at(uint64_t cycles) const { return cycles_to_ns(cycles, pclk1_hz); }
};

}  // namespace vsoc
