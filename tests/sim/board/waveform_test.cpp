#include "board/waveform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "board/analog_source.h"
#include "board/rc_low_pass.h"

namespace board {
namespace {

using vsoc::kMs;
using vsoc::kS;

TEST(Waveform, EachSegmentHoldsUntilTheNextAndRampsAreExact) {
  Waveform w(1'000'000);
  w.add({1 * kS, Level{2'000'000}});
  w.add({2 * kS, Ramp{500'000, 3'000'000, 2 * kS}});
  w.add({5 * kS, Samples{{{0, 1'000'000}, {1 * kS, 3'000'000}, {3 * kS, 0}}}});
  struct Case {
    Ns t;
    uint64_t uv;
  };
  const Case cases[] = {
      {0, 1'000'000},
      {1 * kS - 1, 1'000'000},
      {1 * kS, 2'000'000},
      {2 * kS, 500'000},
      {2 * kS + 1000, 500'001},         // 2.5 V over 2 s: 1.25 uV a microsecond, truncated
      {2 * kS + 700 * kMs, 1'375'000},  // 35 % of the way
      {4 * kS, 3'000'000},              // the ramp's end, then held
      {4 * kS + 999 * kMs, 3'000'000},
      {5 * kS + 500 * kMs, 2'000'000},  // half-way between two points
      {6 * kS + 1 * kS, 1'500'000},     // between 3 V at 1 s and 0 V at 3 s
      {9 * kS, 0},                      // after the last point: its level
  };
  for (const auto& c : cases) EXPECT_EQ(w(c.t), c.uv) << c.t;
}

TEST(Waveform, SineHasItsPhaseExactlyAfterManyCycles) {
  Waveform w;
  w.add({1 * kS, Sine{1'650'000, 1'000'000, 2'000}});  // 2 Hz
  EXPECT_EQ(w(1 * kS), 1'650'000u);
  EXPECT_EQ(w(1 * kS + 125 * kMs), 2'650'000u);  // a quarter period: the peak
  EXPECT_EQ(w(1 * kS + 375 * kMs), 650'000u);
  // 10^6 periods on, the phase is the same to the nanosecond.
  EXPECT_EQ(w(1 * kS + 500'000 * kS + 125 * kMs), 2'650'000u);
}

TEST(Waveform, ASegmentAtTheSameTimeReplacesTheLastAndOrderIsRequired) {
  Waveform w(0);
  w.add({1 * kS, Level{1'000'000}});
  w.add({1 * kS, Level{2'000'000}});
  EXPECT_EQ(w(1 * kS), 2'000'000u);
  EXPECT_EQ(w.segments().size(), 2u);
  EXPECT_THROW(w.add({500 * kMs, Level{0}}), std::invalid_argument);
}

TEST(AnalogSource, FollowsAFunctionClampedToVrefAndSettingALevelStops) {
  AnalogSource a0(1'000'000);
  a0.follow([](Ns t) { return t * 1000; });
  EXPECT_TRUE(a0.following());
  EXPECT_EQ(a0(1000), 1'000'000u);
  EXPECT_EQ(a0(1'000'000), AnalogSource::kVrefMicrovolts);
  a0.set_microvolts(700'000);
  EXPECT_FALSE(a0.following());
  EXPECT_EQ(a0(1000), 700'000u);
}

TEST(RcLowPass, ChargesAndDischargesExponentiallyBetweenEdges) {
  constexpr Ns kTau = 10 * kMs;
  RcLowPass rc(0.01, 3'300'000);  // 10 ms
  EXPECT_EQ(rc(5 * kS), 0u);      // low from the start
  rc.set_level(1 * kS, true);
  EXPECT_EQ(rc(1 * kS), 0u);
  EXPECT_NEAR(static_cast<double>(rc(1 * kS + kTau)), 3.3e6 * (1 - std::exp(-1.0)), 1.0);
  EXPECT_EQ(rc(1 * kS + 40 * kTau), 3'300'000u);
  rc.set_level(2 * kS, false);
  rc.set_level(2 * kS + kTau, true);  // from 3.3/e back up
  const double low = 3.3e6 * std::exp(-1.0);
  EXPECT_NEAR(static_cast<double>(rc(2 * kS + 2 * kTau)), 3.3e6 + (low - 3.3e6) * std::exp(-1.0),
              1.0);
}

TEST(RcLowPass, SettlesOnTheDutyOfAFastPwm) {
  RcLowPass rc(0.1, 3'300'000);  // 100 ms over a 1 ms period, 25 % high
  Ns t = 0;
  for (int k = 0; k < 2000; ++k, t += 1 * kMs) {
    rc.set_level(t, true);
    rc.set_level(t + 250'000, false);
  }
  EXPECT_NEAR(static_cast<double>(rc(t)), 0.25 * 3.3e6, 0.01 * 3.3e6);
}

}  // namespace
}  // namespace board
