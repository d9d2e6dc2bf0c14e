// corvane-sim's measurements (--summary-json) and plots (--plot) of real runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace corvane::test {
namespace {

using nlohmann::json;

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Runs 3.5 s with --summary-json; the JSON text.
std::string summary_text() {
  const std::string path = temp_path(".json");
  const SimRun r = run_sim({"--time", "3.5s", "--summary-json", path}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = slurp(path);
  std::remove(path.c_str());
  return text;
}

TEST(SummaryJson, FiguresOfA3500msRun) {
  const json j = json::parse(summary_text());
  EXPECT_EQ(j.at("simulated_ns"), 3'500 * kMs);
  EXPECT_TRUE(j.at("fault").is_null());

  const json& dac = j.at("dac");
  EXPECT_EQ(dac.at("frames"), dac.at("updates"));
  const double streaming = dac.at("streaming_rate_hz");
  EXPECT_GE(streaming, kMinFrameRate);
  EXPECT_LE(streaming, kBusFrameRate);
  EXPECT_LT(dac.at("update_rate_hz").get<double>(), streaming);  // the holds count there
  EXPECT_DOUBLE_EQ(dac.at("sine_hz").get<double>(), streaming / 32);

  const json& reports = j.at("reports");
  EXPECT_EQ(reports.at("count"), 3);
  // Each line may wait for the DAC frame in progress when it falls due; the
  // first also for the idle frame of the console's opening, so the first of
  // the two intervals is that much shorter.
  const struct {
    const char* key;
    double expected;
  } intervals[] = {{"min_ns", kReportPeriod - kIdleFrameNs},
                   {"max_ns", kReportPeriod},
                   {"mean_ns", kReportPeriod - kIdleFrameNs / 2.0}};
  for (const auto& i : intervals) {
    const auto v = reports.at("interval").at(i.key).get<int64_t>();
    EXPECT_NEAR(static_cast<double>(v), i.expected, kFrameSlack) << i.key;
  }
  const json& hold = reports.at("hold");
  EXPECT_EQ(hold.at("count"), 3);
  EXPECT_GE(hold.at("min_ns").get<int64_t>(), 25 * kMs);
  EXPECT_LE(hold.at("max_ns").get<int64_t>(), 31 * kMs);

  // The PWM is low until the first tick, then steps through the table.
  std::vector<int64_t> highs{0};
  for (const uint16_t code : kTable) highs.push_back((625 * code / 128) * 1000);
  std::sort(highs.begin(), highs.end());
  highs.erase(std::unique(highs.begin(), highs.end()), highs.end());
  const json& pwm = j.at("pwm");
  EXPECT_EQ(pwm.at("high_times_ns").get<std::vector<int64_t>>(), highs);
  EXPECT_EQ(pwm.at("period_ns"), 20 * kMs);
  EXPECT_EQ(pwm.at("sweep_period_ns"), 3'200 * kMs);
  EXPECT_EQ(pwm.at("sweep_steps"), 32);

  EXPECT_EQ(j.at("ticks").at("checked"), 34);
  EXPECT_EQ(j.at("ticks").at("late"), 0);
}

struct PlotCase {
  const char* suffix;
  size_t min_size;
};

class PlotOf3500msRun : public testing::TestWithParam<PlotCase> {};

TEST_P(PlotOf3500msRun, IsAValidImage) {
  const std::string path = temp_path(GetParam().suffix);
  const SimRun r = run_sim({"--time", "3.5s", "--plot", path}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = slurp(path);
  std::remove(path.c_str());
  EXPECT_GE(image.size(), GetParam().min_size);
  if (std::string(GetParam().suffix) == ".png") {
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(image.find("IEND"), std::string::npos);
  } else {
    EXPECT_EQ(image.rfind("<?xml", 0), 0u);
    EXPECT_NE(image.find("<svg"), std::string::npos);
    EXPECT_NE(image.find("</svg>"), std::string::npos);
    EXPECT_NE(image.find("The analog input is :1650mv"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlotOf3500msRun,
                         testing::Values(PlotCase{".png", 50'000}, PlotCase{".svg", 50'000}),
                         [](const auto& info) { return std::string(info.param.suffix + 1); });

TEST(Plot, WithoutGnuplotItIsRefusedAndNothingIsRun) {
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // An event log from before stays as it was.
  const std::string keep = temp_path(".jsonl");
  std::ofstream(keep) << "a good log\n";
  setenv("PATH", "/nonexistent", 1);
  const SimRun r =
      run_sim({"--plot", "/tmp/corvane-report-nognuplot.png", "--events", keep}, false);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "corvane-sim: --plot needs gnuplot (Debian package gnuplot-nox)\n");
  EXPECT_FALSE(exists("/tmp/corvane-report-nognuplot.png"));
  EXPECT_EQ(slurp(keep), "a good log\n");
  EXPECT_FALSE(exists(keep + ".partial"));
  std::remove(keep.c_str());
}

TEST(Progress, NothingOnStandardErrorButTheSummaryWhenItIsNotATerminal) {
  const SimRun r = run_sim({"--time", "200ms"}, false);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("corvane-sim: simulated 0.200000 s\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace corvane::test
