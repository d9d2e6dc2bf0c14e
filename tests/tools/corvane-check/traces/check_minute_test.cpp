// corvane-check on a minute of the console and D12 (the traces of the
// check.minute_trace fixture): the steps keep to the tick, and a D12 that
// drifts by 1 ms over the minute against the board's other wires fails.
#include <gtest/gtest.h>

#include "check_run.h"

namespace corvane::test {
namespace {

const std::string kDir = CORVANE_MINUTE_DIR;

TEST(MinuteTrace, StepsKeepToTheTickWithNoDrift) {
  const CheckRun c = run_check(kDir + "/minute.vcd");
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  for (const char* name : {"d12.steps", "cross.drift", "uart.interval", "cross.line-to-step"})
    EXPECT_EQ(c.result.at(name), "pass") << name << "\n" << c.out;
  EXPECT_GE(c.check("uart.lines").at("values").at("lines"), 54);
  // The bus is not in the trace: its checks are skipped, not failed.
  EXPECT_EQ(c.result.at("i2c.frames"), "skip");
  EXPECT_EQ(c.result.at("cross.hold"), "skip");
}

TEST(MinuteTrace, DriftOfAMillisecondOverTheMinuteFails) {
  const CheckRun c = run_check(kDir + "/minute_drift.vcd");
  ASSERT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_EQ(c.result.at("cross.drift"), "fail") << c.out;
  const double drift = c.check("cross.drift").at("values").at("drift_ns");
  // Each line waits for the DAC frame in progress (up to 306 us): the fit
  // carries up to a frame of it.
  EXPECT_NEAR(drift, 1e6, 0.31e6) << c.out;
  // Against the analyzer's clock alone 17 ppm is within a crystal's
  // tolerance; held to 10 ppm the steps fail too.
  EXPECT_EQ(c.result.at("d12.steps"), "pass") << c.out;
  const CheckRun strict = run_check(kDir + "/minute_drift.vcd", {"--clock-ppm", "10"});
  EXPECT_EQ(strict.result.at("d12.steps"), "fail") << strict.out;
}

}  // namespace
}  // namespace corvane::test
