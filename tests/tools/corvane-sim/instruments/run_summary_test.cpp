#include "instruments/run_summary.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

constexpr vsoc::Ns kMs = 1'000'000;

TEST(RunSummary, StreamingRateLeavesTheReportHoldsOut) {
  RunSummary s;
  vsoc::Ns t = 0;
  for (int k = 0; k < 100; ++k) s.dac(t += 300'000, 0, 0);  // 0.3 ms apart
  s.dac(t += 28 * kMs, 0, 0);                               // a report's hold
  for (int k = 0; k < 100; ++k) s.dac(t += 300'000, 0, 0);
  EXPECT_EQ(s.dac_updates(), 201u);
  EXPECT_NEAR(s.streaming_rate(), 1e9 / 300'000, 1e-6);
}

TEST(RunSummary, ReportIntervals) {
  RunSummary s;
  s.console(1'100 * kMs, 0, "a\n");
  s.console(2'200 * kMs + 5, 0, "b\n");
  s.console(3'300 * kMs, 0, "c\n");
  EXPECT_EQ(s.reports(), 3u);
  EXPECT_EQ(s.min_interval(), 1'100 * kMs - 5);
  EXPECT_EQ(s.max_interval(), 1'100 * kMs + 5);
}

}  // namespace
}  // namespace sim
