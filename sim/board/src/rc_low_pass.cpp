#include "board/rc_low_pass.h"

#include <cmath>

namespace board {

double RcLowPass::voltage_at(vsoc::Ns t) const {
  const double target = high_ ? static_cast<double>(high_uv_) : 0.0;
  const double dt = t > edge_ ? static_cast<double>(t - edge_) : 0.0;
  return target + (edge_uv_ - target) * std::exp(-dt / tau_ns_);
}

void RcLowPass::set_level(vsoc::Ns t, bool high) {
  if (high == high_) return;
  edge_uv_ = voltage_at(t);
  edge_ = t;
  high_ = high;
}

uint64_t RcLowPass::operator()(vsoc::Ns t) const {
  const double v = voltage_at(t);
  return v <= 0 ? 0 : static_cast<uint64_t>(std::llround(v));
}

}  // namespace board
