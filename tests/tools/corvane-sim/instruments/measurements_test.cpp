#include "instruments/measurements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "sine_table.h"

namespace sim {
namespace {

constexpr vsoc::Ns kMs = 1'000'000;
constexpr vsoc::Ns kPeriod = 20 * kMs;
constexpr vsoc::Ns kT0 = 241'618;    // first frame's START: the ticker is armed just before
constexpr vsoc::Ns kGrid = 232'743;  // PWM periods start here, every 20 ms

vsoc::I2cTransaction frame_at(vsoc::Ns start) {
  vsoc::I2cTransaction tr;
  tr.start_ns = start;
  tr.end_ns = start + 290'000;
  tr.addr7 = 0x60;
  tr.ack = true;
  return tr;
}

// First PWM period start after `t`.
vsoc::Ns next_period(vsoc::Ns t) {
  return kGrid + ((t - kGrid) / kPeriod + 1) * kPeriod;
}

// The high time the firmware's table gives at each step of the sweep.
vsoc::Ns high_of(size_t step) {
  return (625 * vsoc::Ns{common::kTable[step % 32]} / 128) * 1000;
}

// The probe's reports for ticks 1..n due at kT0 + n x 100 ms; the duty of
// ticks in `late` never shows: they ran back to back with the next tick.
void feed_ticks(Measurements& m, size_t ticks, const std::vector<size_t>& late = {}) {
  m.i2c(frame_at(kT0));
  m.pwm(kGrid, 0, kPeriod);
  for (size_t n = 1; n <= ticks; ++n) {
    if (std::find(late.begin(), late.end(), n) != late.end()) continue;
    m.pwm(next_period(kT0 + n * Measurements::kTickNs), high_of(n - 1), kPeriod);
  }
}

TEST(Measurements, HoldIsTheGapInDacUpdatesAroundEachLine) {
  Measurements m;
  vsoc::Ns t = 1 * kMs;
  for (int k = 0; k < 50; ++k) m.dac(t += 300'000, 2047, 0);
  const vsoc::Ns line1 = t + 100'000;
  m.dac(t += 28 * kMs, 2047, 0);  // held while the line is sent
  for (int k = 0; k < 5; ++k) m.dac(t += 300'000, 2047, 0);
  m.console(line1, line1 + 30 * kMs, "a\r\n");  // reported when it ends

  // A line reported before the loop runs again: the next update ends the hold.
  const vsoc::Ns line2 = t + 200'000;
  m.console(line2, line2 + 3 * kMs, "b\r\n");
  m.dac(t += 25 * kMs, 2047, 0);

  EXPECT_EQ(m.holds().count, 2u);
  EXPECT_EQ(m.holds().min, 25 * kMs);
  EXPECT_EQ(m.holds().max, 28 * kMs);
  // The holds are left out of the streaming rate, not of the overall one.
  EXPECT_NEAR(m.streaming_rate(), 1e9 / 300'000, 1e-6);
  EXPECT_LT(m.update_rate(t), m.streaming_rate());
}

TEST(Measurements, ReportIntervals) {
  Measurements m;
  m.console(1'100 * kMs, 0, "a\n");
  m.console(2'200 * kMs + 5, 0, "b\n");
  m.console(3'300 * kMs + 3, 0, "c\n");
  EXPECT_EQ(m.reports(), 3u);
  EXPECT_EQ(m.report_intervals().min, 1'100 * kMs - 2);
  EXPECT_EQ(m.report_intervals().max, 1'100 * kMs + 5);
  EXPECT_EQ(m.mean_report_interval(), 1'100 * kMs + 1);
}

TEST(Measurements, SinePeriodsRunFromRiseToRiseThroughMidScale) {
  const uint16_t codes[4] = {2047, 4095, 2047, 0};
  Measurements m;
  vsoc::Ns t = 0;
  for (int k = 0; k < 4 * 10 + 2; ++k) m.dac(t += 250'000, codes[k % 4], 0);
  EXPECT_EQ(m.sine_periods(), 10u);
  EXPECT_DOUBLE_EQ(m.sine_mean_hz(), 1e9 / 1e6);
}

TEST(Measurements, SweepPeriodAndHighTimes) {
  Measurements m;
  feed_ticks(m, 34);  // a sweep and the start of the next, as in a 3.5 s run
  const auto sweep = m.sweep();
  ASSERT_TRUE(sweep.has_value());
  EXPECT_EQ(sweep->period_ns, 3'200 * kMs);
  EXPECT_EQ(sweep->steps, 32u);

  // Sorted, each once: the 0 before the first tick and the values of the sweep.
  std::vector<vsoc::Ns> expected{0};
  for (size_t k = 0; k < 32; ++k) expected.push_back(high_of(k));
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(std::vector<vsoc::Ns>(m.high_times().begin(), m.high_times().end()), expected);
}

TEST(Measurements, NoSweepUntilItStartsAgainInStep) {
  Measurements short_run;
  feed_ticks(short_run, 33);  // one change of the next sweep: not enough
  EXPECT_FALSE(short_run.sweep().has_value());

  Measurements collapsed;
  feed_ticks(collapsed, 40, {34});  // the next sweep's second change never shows
  EXPECT_FALSE(collapsed.sweep().has_value());
}

TEST(Measurements, AHeldOffTickDoesNotStretchTheSweep) {
  // Ticks held off once, early in a long run: the sweep is still the table's.
  for (const std::vector<size_t>& late : {std::vector<size_t>{20, 21, 22}, {2}, {60}}) {
    Measurements m;
    feed_ticks(m, 200, late);
    const auto sweep = m.sweep();
    ASSERT_TRUE(sweep.has_value()) << late[0];
    EXPECT_EQ(sweep->period_ns, 3'200 * kMs) << late[0];
    EXPECT_EQ(sweep->steps, 32u) << late[0];
  }
}

TEST(Measurements, NothingStreamedGivesNullRates) {
  Measurements m;
  feed_ticks(m, 5);
  m.finish(600 * kMs);
  const auto j = m.to_json(600 * kMs);
  EXPECT_EQ(j.at("dac").at("update_rate_hz"), 0.0);
  EXPECT_TRUE(j.at("dac").at("streaming_rate_hz").is_null());
  EXPECT_TRUE(j.at("dac").at("sine_hz").is_null());
  EXPECT_TRUE(j.at("dac").at("sine_mean_hz").is_null());
}

TEST(Measurements, LateTicksAreThoseWhoseDutyMissesTheFirstPeriodAfterThem) {
  struct Case {
    std::vector<size_t> late;
    uint64_t expected;
  };
  const Case cases[] = {{{}, 0}, {{7}, 1}, {{12, 13, 14}, 3}};
  for (const auto& c : cases) {
    Measurements m;
    feed_ticks(m, 30, c.late);
    m.finish(kT0 + 30 * Measurements::kTickNs + kPeriod + 1);
    EXPECT_EQ(m.ticks_checked(), 30u);
    EXPECT_EQ(m.late_ticks(), c.expected) << c.late.size() << " held";
  }
}

TEST(Measurements, TicksDueTooCloseToTheEndAreNotChecked) {
  Measurements m;
  feed_ticks(m, 5);
  m.finish(kT0 + 6 * Measurements::kTickNs + 5 * kMs);  // tick 6's period is still to come
  EXPECT_EQ(m.ticks_checked(), 5u);
  EXPECT_EQ(m.late_ticks(), 0u);
}

TEST(Measurements, Json) {
  Measurements m;
  feed_ticks(m, 34);
  m.console(1'100 * kMs, 0, "a\n");
  m.console(2'200 * kMs, 0, "b\n");
  m.finish(3'500 * kMs);
  const auto j = m.to_json(3'500 * kMs);
  EXPECT_EQ(j.at("simulated_ns"), 3'500 * kMs);
  EXPECT_EQ(j.at("reports").at("interval").at("mean_ns"), 1'100 * kMs);
  EXPECT_TRUE(j.at("reports").at("hold").at("min_ns").is_null());  // no DAC updates
  EXPECT_EQ(j.at("pwm").at("sweep_period_ns"), 3'200 * kMs);
  EXPECT_EQ(j.at("pwm").at("high_times_ns").size(), m.high_times().size());
  EXPECT_EQ(j.at("ticks").at("origin_ns"), kT0);
  EXPECT_EQ(j.at("ticks").at("late"), 0);
  EXPECT_EQ(j.at("dac").at("updates"), 0);

  // Every key is snake_case; the same observations give the same text.
  std::function<void(const nlohmann::ordered_json&)> check = [&](const auto& o) {
    if (!o.is_object()) return;
    for (const auto& [key, value] : o.items()) {
      EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
          << key;
      check(value);
    }
  };
  check(j);
  Measurements again;
  feed_ticks(again, 34);
  again.console(1'100 * kMs, 0, "a\n");
  again.console(2'200 * kMs, 0, "b\n");
  again.finish(3'500 * kMs);
  EXPECT_EQ(again.to_json(3'500 * kMs).dump(), j.dump());
}

}  // namespace
}  // namespace sim
