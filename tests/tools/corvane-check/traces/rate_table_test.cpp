// corvane-check on good captures of both firmwares at the sample rates real
// analyzers use (the check.rate_captures fixture's): every check passes, or says
// that it was skipped for the rate and what it needs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "check_run.h"
#include "rate_table.h"

namespace corvane::test {
namespace {

struct RateTable : ::testing::TestWithParam<std::tuple<Firmware, SampleRate>> {};

TEST_P(RateTable, EveryCheckPassesOrSaysWhyItWasSkipped) {
  const auto& [firmware, rate] = GetParam();
  const std::string name = firmware == Firmware::kHost ? "host" : "image";
  const CheckRun c = run_check(rate_capture(CORVANE_RATE_DIR, name, rate));
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_NEAR(c.report.at("input").at("samplerate_hz").get<double>(), 1e9 / rate.downsample,
              1e9 / rate.downsample * 1e-3);
  ASSERT_EQ(c.result.size(), 17u) << c.out;
  for (const auto& check : c.report.at("checks")) {
    const std::string result = check.at("result"), figure = check.at("figure");
    if (result == "skip")
      EXPECT_NE(figure.find("sample rate"), std::string::npos) << check.at("name") << "\n" << c.out;
    else
      EXPECT_EQ(result, "pass") << check.at("name") << "\n" << c.out;
  }
  EXPECT_EQ(c.check("uart.lines").at("values").at("lines"), 2) << c.out;
  EXPECT_EQ(c.check("cross.hold").at("values").at("lines"), 2) << c.out;
}

INSTANTIATE_TEST_SUITE_P(
    BothFirmwares, RateTable,
    ::testing::Combine(::testing::ValuesIn(kBothFirmwares), ::testing::ValuesIn(kSampleRates)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Firmware::kHost ? "Host" : "Image") + "At" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace corvane::test
