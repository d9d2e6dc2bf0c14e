#include "board/waveform.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace board {

namespace {

using Wide = __int128;

// a + (b - a) x num / den, for 0 <= num <= den.
uint64_t between(uint64_t a, uint64_t b, Ns num, Ns den) {
  const Wide d = (static_cast<Wide>(b) - static_cast<Wide>(a)) * static_cast<Wide>(num) /
                 static_cast<Wide>(den);
  return static_cast<uint64_t>(static_cast<Wide>(a) + d);
}

struct Evaluate {
  Ns dt;  // time since the segment's start
  uint64_t operator()(const Level& s) const { return s.uv; }
  uint64_t operator()(const Ramp& s) const {
    return dt >= s.duration ? s.to_uv : between(s.from_uv, s.to_uv, dt, s.duration);
  }
  uint64_t operator()(const Sine& s) const {
    // The phase in whole cycles is dropped exactly: dt x f mod 1 s x 1 Hz.
    constexpr Wide kCycle = Wide{vsoc::kS} * 1000;  // ns x mHz in one cycle
    const Wide phase = static_cast<Wide>(dt) * s.millihertz % kCycle;
    const double turns = static_cast<double>(phase) / static_cast<double>(kCycle);
    const double v = static_cast<double>(s.offset_uv) +
                     static_cast<double>(s.amplitude_uv) * std::sin(2 * std::numbers::pi * turns);
    return v <= 0 ? 0 : static_cast<uint64_t>(std::llround(v));
  }
  uint64_t operator()(const Samples& s) const {
    const auto& p = s.points;
    if (p.empty()) return 0;
    const auto after = std::upper_bound(p.begin(), p.end(), dt,
                                        [](Ns t, const Samples::Point& q) { return t < q.t; });
    if (after == p.begin()) return p.front().uv;
    if (after == p.end()) return p.back().uv;
    const auto& a = *(after - 1);
    return between(a.uv, after->uv, dt - a.t, after->t - a.t);
  }
};

}  // namespace

void Waveform::add(Segment segment) {
  if (segment.start < segments_.back().start)
    throw std::invalid_argument("waveform segments must come in order of time");
  if (segment.start == segments_.back().start)
    segments_.back() = std::move(segment);
  else
    segments_.push_back(std::move(segment));
}

uint64_t Waveform::operator()(Ns t) const {
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), t,
                                      [](Ns t, const Segment& s) { return t < s.start; });
  const Segment& s = *(after - 1);  // the first segment starts at 0
  return std::visit(Evaluate{t - s.start}, s.shape);
}

}  // namespace board
