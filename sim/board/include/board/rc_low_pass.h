// An RC low-pass from a logic pin (0 V low, VDD high) to an analog input:
// the capacitor voltage, exactly, between the pin's edges:
// v(t) = level + (v(edge) - level) x exp(-(t - edge) / RC).
// Time is integer ns; the voltage is a double, worked out only when asked.
#pragma once

#include <cstdint>

#include "vsoc/time.h"

namespace board {

class RcLowPass {
 public:
  // `tau_s` = R x C in seconds (> 0); `high_uv` the pin's high level.
  RcLowPass(double tau_s, uint64_t high_uv) : tau_ns_(tau_s * 1e9), high_uv_(high_uv) {}

  // The pin goes high or low at `t` (times never go back).
  void set_level(vsoc::Ns t, bool high);

  // The capacitor's voltage at `t` (at or after the last edge), microvolts.
  uint64_t operator()(vsoc::Ns t) const;

 private:
  double voltage_at(vsoc::Ns t) const;

  double tau_ns_;
  uint64_t high_uv_;
  bool high_ = false;
  vsoc::Ns edge_ = 0;   // last edge
  double edge_uv_ = 0;  // capacitor voltage at it
};

}  // namespace board
