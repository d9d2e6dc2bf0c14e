// Scenarios and the A0 wiring, each a fresh corvane-sim process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "sim_run.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// D12's high time for a table entry: whole microseconds of the 20 ms period.
int64_t high_ns_of(int entry) {
  return (625 * kTable[entry] / 128) * 1000;
}

int64_t t_of(const json& e) {
  return e.at("t_ns").get<int64_t>();
}

int64_t main_start(const SimRun& r) {
  return t_of(r.of_kind("i2c").at(0));
}

std::string report(int mv) {
  return "The analog input is :" + std::to_string(mv) + "mv\r\n";
}

int mv_of(const json& line) {
  const std::string text = line.at("text");
  return std::stoi(text.substr(text.find(':') + 1));
}

// What the firmware prints for a voltage: the ideal code, then code / 4095 x 3300 in float.
int reported_mv(double uv) {
  const auto code = static_cast<uint32_t>(std::min(4095.0, std::floor(uv * 4096 / 3.3e6)));
  return static_cast<int>(static_cast<float>(code) * (1.0f / 4095.0f) * 3300.0f);
}

// Scenario files in a fresh directory, removed afterwards. Each test runs on
// the host build and on the image, with the same expectations.
struct ScenarioTest : ::testing::TestWithParam<Firmware> {
  std::filesystem::path dir;
  ScenarioTest() {
    std::string tmpl = "/tmp/corvane-scenario-XXXXXX";
    dir = mkdtemp(tmpl.data());
  }
  ~ScenarioTest() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }
  SimRun run(const std::string& scenario, std::vector<std::string> args) {
    args.insert(args.end(), {"--scenario", write("s.txt", scenario)});
    return run_sim(on(GetParam(), args));
  }
};

using A0Wire = ::testing::TestWithParam<Firmware>;

TEST_P(ScenarioTest, HeldInterruptsMakeTheMissedTicksBackToBackAndLoseNoReport) {
  constexpr int64_t kHoldStart = 2 * kS, kHoldEnd = 2'350 * kMs;
  const SimRun r = run("# a long critical section\nat 2s irq hold for 350ms\n", {"--time", "4.5s"});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t t0 = main_start(r);

  // Ticks 20..23 fall due in the hold; they run one after the other at its end, each
  // setting the next duty, so the first period after it shows entry 22 after entry 18.
  const auto& pwm = r.of_kind("pwm");
  std::vector<int64_t> seen, expected;
  for (size_t n = 1; n < pwm.size(); ++n) seen.push_back(pwm[n].at("high_ns"));
  for (int tick = 1; tick <= 44; ++tick)
    if (tick < 20 || tick > 22) expected.push_back(high_ns_of((tick - 1) % 32));
  EXPECT_EQ(seen, expected);
  // Entry 22's period is the first to start after the hold.
  ASSERT_GT(pwm.size(), 20u);
  EXPECT_EQ(pwm[20].at("high_ns").get<int64_t>(), high_ns_of(22));
  EXPECT_GE(t_of(pwm[20]), kHoldEnd);
  EXPECT_LE(t_of(pwm[20]), kHoldEnd + kPwmPeriod);

  // The report due at tick 22 comes once, right at the end of the hold; the others on time.
  EXPECT_EQ(r.out, report(1650) + report(1650) + report(1650) + report(1650));
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 4u);
  for (size_t k = 0; k < lines.size(); ++k) {
    const int64_t due = t0 + static_cast<int64_t>(k + 1) * kReportPeriod;
    const int64_t at = (due >= kHoldStart && due < kHoldEnd ? kHoldEnd : due) +
                       (k == 0 ? kIdleFrameNs : 0);  // the console opens
    EXPECT_GE(t_of(lines[k]), at) << "report " << k + 1;
    EXPECT_LE(t_of(lines[k]), at + kReportSlack) << "report " << k + 1;
  }
  const double mean = static_cast<double>(t_of(lines[3]) - t_of(lines[0]) + kIdleFrameNs) / 3;
  EXPECT_NEAR(mean, kReportPeriod, kFrameSlack);
}

TEST_P(ScenarioTest, A0LevelsRampsCsvAndSineShowInTheReports) {
  write("fall.csv", "time,volts\n0,3.0\n1s,1.0\n");
  const SimRun r =
      run("at 0s a0 1.2\n"
          "at 2s a0 ramp 0.5 to 3.0 over 2s\n"
          "at 4s a0 csv fall.csv\n"
          "at 5.2s a0 sine 1.65 amplitude 1 frequency 0.5Hz\n",
          {"--time", "5.6s", "--event-kinds", "console"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 5u);
  // The level at the report, the ADC having sampled it just before.
  auto volts = [](double t) {
    if (t < 2) return 1.2;
    if (t < 4) return 0.5 + 2.5 * (t - 2) / 2;
    if (t < 5.2) return t < 5 ? 3.0 - 2.0 * (t - 4) : 1.0;
    return 1.65 + std::sin(2 * std::numbers::pi * 0.5 * (t - 5.2));
  };
  EXPECT_EQ(mv_of(lines[0]), 1199);
  for (const auto& line : lines) {
    const double t = static_cast<double>(t_of(line)) / kS;
    EXPECT_NEAR(mv_of(line), volts(t) * 1000, 3.0) << t;
  }
}

TEST_P(ScenarioTest, UnpluggedDacNacksItsFramesAndTheStreamResumesWhenPluggedBack) {
  constexpr int64_t kUnplug = 200 * kMs, kPlug = 300 * kMs, kEnd = 400 * kMs;
  const SimRun r = run("at 200ms dac unplug\r\nat 300ms dac plug\r\n",
                       {"--time", "400ms", "--event-kinds", "i2c,dac"});
  ASSERT_EQ(r.status, 0) << r.err;
  int nacked = 0, acked_after = 0;
  for (const auto& f : r.of_kind("i2c")) {
    const int64_t start = t_of(f), end = f.at("end_ns");
    const bool ack = f.at("ack");
    if (ack && end > kPlug) ++acked_after;
    if (end < kUnplug || start > kPlug) {
      EXPECT_TRUE(ack) << start;
    } else if (start >= kUnplug && end < kPlug) {
      EXPECT_FALSE(ack) << start;
      EXPECT_TRUE(f.at("data").empty()) << start;
      ++nacked;
    }
  }
  // Each NACKed write waits out its 4096-poll bound: 1 to 2 ms.
  EXPECT_GT(nacked, 40);
  EXPECT_LT(nacked, 100);
  // Plugged back, the stream runs at the bus's rate again, and the DAC takes
  // each frame: its output moves on through the table.
  const double streamed = kMinFrameRate * static_cast<double>(kEnd - kPlug) / kS;
  EXPECT_GT(acked_after, streamed - 2);
  std::vector<int> codes_after;
  for (const auto& d : r.of_kind("dac"))
    if (t_of(d) > kPlug) codes_after.push_back(d.at("code").get<int>());
  EXPECT_EQ(static_cast<int>(codes_after.size()), acked_after);
  ASSERT_GE(codes_after.size(), 32u);
  auto follows_table_from = [&](size_t k) {
    for (size_t n = 0; n < 32; ++n)
      if (codes_after[n] != kTable[(k + n) % 32]) return false;
    return true;
  };
  bool in_order = false;
  for (size_t k = 0; k < 32; ++k) in_order = in_order || follows_table_from(k);
  EXPECT_TRUE(in_order) << "the first 32 updates after the plug are not a turn of the table";
}

TEST_P(ScenarioTest, StuckAdcTimesOutOrFinishesWhenTheWindowEnds) {
  struct Case {
    const char* scenario;
    int mv;
    int64_t late_min, late_max;  // of the first report
  };
  const Case cases[] = {
      // Stuck across the whole 10 ms time-out: 0 mV, 10 ms late.
      {"at 1s adc stuck for 200ms\n", 0, 10 * kMs, 11 * kMs + kReportSlack},
      // Free again 5 ms into the wait: the conversion starts over and ends at once.
      {"at 1.09s adc stuck for 15ms\n", 1650, 4 * kMs, 5 * kMs + kReportSlack},
  };
  for (const auto& c : cases) {
    const SimRun r = run(c.scenario, {"--time", "2.5s"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, report(c.mv) + report(1650)) << c.scenario;
    const auto& lines = r.of_kind("console");
    ASSERT_EQ(lines.size(), 2u);
    // The console opens with an idle frame.
    const int64_t late = t_of(lines[0]) - kIdleFrameNs - (main_start(r) + kReportPeriod);
    EXPECT_GE(late, c.late_min) << c.scenario;
    EXPECT_LE(late, c.late_max) << c.scenario;
  }
}

TEST_P(ScenarioTest, DacSupplyChangeScalesTheFollowingUpdates) {
  // The step at 1 s lies after the end of the run: it never happens.
  const SimRun r =
      run("at 50ms dac-vdd 5.0\nat 1s dac-vdd 3.3\n", {"--time", "100ms", "--event-kinds", "dac"});
  ASSERT_EQ(r.status, 0) << r.err;
  int before = 0, after = 0;
  for (const auto& d : r.of_kind("dac")) {
    const uint64_t vdd_uv = t_of(d) < 50 * kMs ? 3'300'000 : 5'000'000;
    (t_of(d) < 50 * kMs ? before : after)++;
    const uint64_t uv = vdd_uv * d.at("code").get<uint64_t>() / 4096;
    EXPECT_NEAR(d.at("volts").get<double>(), static_cast<double>(uv) / 1e6, 1e-7) << t_of(d);
  }
  EXPECT_GT(before, 100);
  EXPECT_GT(after, 100);
}

TEST_P(A0Wire, FromTheDacReportsTheDacOutputAtTheReport) {
  const SimRun r = run_sim(
      on(GetParam(), {"--time", "4.5s", "--a0-from", "dac", "--event-kinds", "dac,console"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) {
    // The DAC holds its last code while the report is made.
    double uv = -1;
    for (const auto& e : r.of_kind("dac"))
      if (t_of(e) < t_of(line)) uv = e.at("volts").get<double>() * 1e6;
    ASSERT_GE(uv, 0);
    EXPECT_EQ(mv_of(line), reported_mv(uv)) << t_of(line);
  }
}

TEST_P(A0Wire, FromThePwmThroughAnRcSettlesOnTheMeanDuty) {
  // RC = 10 s against the 3.2 s duty sweep: after 50 s what is left is the mean.
  // The DAC plays no part (without it the image runs the minute 7 times faster).
  const SimRun r = run_sim(on(GetParam(), {"--time", "60s", "--no-dac", "--a0-from",
                                           "pwm-rc:1M,10u", "--event-kinds", "console"}));
  ASSERT_EQ(r.status, 0) << r.err;
  double mean = 0;
  for (int k = 0; k < 32; ++k) mean += static_cast<double>(high_ns_of(k)) / kPwmPeriod / 32;
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 54u);
  EXPECT_LT(mv_of(lines[0]), 600);  // still charging
  for (const auto& line : lines)
    if (t_of(line) > 50 * kS) {
      EXPECT_NEAR(mv_of(line), 3300 * mean, 100.0) << t_of(line);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFirmwares, ScenarioTest, ::testing::ValuesIn(kBothFirmwares),
                         firmware_name);
INSTANTIATE_TEST_SUITE_P(BothFirmwares, A0Wire, ::testing::ValuesIn(kBothFirmwares), firmware_name);

TEST_P(ScenarioTest, BadScenarioIsRefusedWithItsLineAndNothingRuns) {
  const std::string events = (dir / "events.jsonl").string();
  const std::string bad =
      write("bad.txt", "# x\nat 1s a0 1\n\n\nat 2s dac unplug\n\nat soon a0 1\n");
  const std::string a0 = write("a0.txt", "at 2s dac unplug\nat 3s a0 1\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--scenario", bad}, bad + ":7: expected a duration after 'at', got 'soon'"},
      {{"--scenario", a0, "--a0-from", "dac"},
       a0 + ":2: A0 is wired by --a0-from, a scenario cannot set its level"},
      {{"--scenario", (dir / "none.txt").string()},
       "--scenario: cannot read " + (dir / "none.txt").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--events", events});
    const SimRun r = run_sim(on(GetParam(), args), false);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "corvane-sim: " + c.err + "\n");
    EXPECT_FALSE(std::filesystem::exists(events)) << "nothing may be written";
  }
}

TEST_P(ScenarioTest, StepsAfterTheEndOfTheRunAreReportedInOneLine) {
  const SimRun r = run("at 0.5s a0 1\nat 2s dac unplug\nat 3s a0 2\n", {"--time", "1s"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = r.err.substr(0, r.err.find('\n') + 1);
  EXPECT_EQ(first, "corvane-sim: " + (dir / "s.txt").string() +
                       ":2: the step at 2 s is not played: the run ends at 1 s (nor the 1 after "
                       "it)\n");
  EXPECT_EQ(run("at 0.5s a0 1\n", {"--time", "1s"}).err.find("not played"), std::string::npos);
}

}  // namespace
}  // namespace corvane::test
