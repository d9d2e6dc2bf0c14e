// A voltage as a piecewise function of time, for the source on A0: from
// each segment's start until the next one's, a level, a ramp, a sine or a
// series of samples. Evaluated at the instant asked for (the ADC's sample
// time), so a ramp or a sine is exact wherever it is sampled.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "vsoc/time.h"

namespace board {

using vsoc::Ns;

// A constant level.
struct Level {
  uint64_t uv = 0;
  bool operator==(const Level&) const = default;
};

// From `from_uv` at the start to `to_uv` after `duration`, linearly; holds
// `to_uv` after that.
struct Ramp {
  uint64_t from_uv = 0, to_uv = 0;
  Ns duration = 1;
  bool operator==(const Ramp&) const = default;
};

// offset + amplitude x sin(2 pi f t), t from the segment's start.
struct Sine {
  uint64_t offset_uv = 0, amplitude_uv = 0;
  uint64_t millihertz = 1000;
  bool operator==(const Sine&) const = default;
};

// Points (time from the segment's start, level), times increasing; linear
// between points, the first point's level before it and the last's after it.
struct Samples {
  struct Point {
    Ns t = 0;
    uint64_t uv = 0;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> points;
  bool operator==(const Samples&) const = default;
};

using Shape = std::variant<Level, Ramp, Sine, Samples>;

struct Segment {
  Ns start = 0;
  Shape shape;
  bool operator==(const Segment&) const = default;
};

class Waveform {
 public:
  // `initial_uv` from time 0 until the first segment.
  explicit Waveform(uint64_t initial_uv = 0) { segments_.push_back({0, Level{initial_uv}}); }

  // Segments come in order of start time; one starting at the same time as
  // the last replaces it.
  void add(Segment segment);

  // The level at `t`, in microvolts.
  uint64_t operator()(Ns t) const;

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;  // by start, the first at 0
};

}  // namespace board
