#include "instruments/plot.h"

#include <gtest/gtest.h>

#include "options/options.h"

namespace sim {
namespace {

TEST(Plot, FormatBySuffix) {
  struct Case {
    const char* path;
    PlotFormat format;
  };
  const Case cases[] = {{"run.png", PlotFormat::kPng},     {"out/RUN.PNG", PlotFormat::kPng},
                        {"run.svg", PlotFormat::kSvg},     {"run.pdf", PlotFormat::kNone},
                        {"png", PlotFormat::kNone},        {".png", PlotFormat::kNone},
                        {"run.png.txt", PlotFormat::kNone}};
  for (const auto& c : cases) EXPECT_EQ(plot_format(c.path), c.format) << c.path;
}

TEST(Plot, AnyOtherSuffixIsRefusedWithTheOptions) {
  const char* argv[] = {"corvane-sim", "--plot", "run.pdf"};
  const auto r = parse_options(3, argv);
  EXPECT_EQ(r.status, ParseResult::Status::kError);
  EXPECT_EQ(r.text, "--plot: 'run.pdf' does not end in .png or .svg");
}

TEST(Plot, ConsoleLinesBecomeLabelsWithTheirQuotesDoubled) {
  PlotRecorder p(
      1'000'000'000, [](vsoc::Ns) { return 1'650'000; }, 3'300'000);
  p.console(500'000'000, 520'000'000, "it's 1650mv\r\n");
  const std::string s = p.script("/tmp/x.png", PlotFormat::kPng, "/tmp/d", 1'000'000'000);
  EXPECT_NE(s.find("set label 'it''s 1650mv' noenhanced at 0.5,"), std::string::npos) << s;
  EXPECT_NE(s.find("set terminal pngcairo"), std::string::npos);
  EXPECT_NE(s.find("No full sine period"), std::string::npos);  // no DAC updates seen
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t k = s.find(what); k != std::string::npos; k = s.find(what, k + 1)) ++n;
  return n;
}

constexpr vsoc::Ns kS = 1'000'000'000;
constexpr vsoc::Ns kReport = 1'100'000'000;
const std::string kLine = "The analog input is :1650mv\r\n";

// The script for `duration` with a console line every 1.1 s.
std::string script_of(vsoc::Ns duration, uint64_t dac_uv = 3'300'000) {
  PlotRecorder p(
      duration, [](vsoc::Ns) { return 1'650'000; }, 3'300'000);
  p.dac(kS / 2, 4095, dac_uv);
  for (vsoc::Ns t = kReport; t < duration; t += kReport) p.console(t, t + 28'000'000, kLine);
  return p.script("/tmp/x.png", PlotFormat::kPng, "/tmp/d", duration);
}

TEST(Plot, MarksAndLabelsStayReadableAtAnyRunLength) {
  struct Case {
    vsoc::Ns duration;
    size_t marks;       // dashed lines per overview panel
    size_t labels;      // with their text
    const char* label;  // one of them, if any
  };
  const Case cases[] = {
      {3'500'000'000, 3, 3, "set label 'The analog input is :1650mv'"},
      {13 * kS, 11, 11, "set label '1650mv'"},  // too close for the whole line
      {120 * kS, 109, 0, nullptr},
      {3600 * kS, PlotRecorder::kMarkSlots, 0, nullptr},  // one a slot, the whole run long
      {100 * 3600 * kS, PlotRecorder::kMarkSlots, 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::string s = script_of(c.duration);
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(count(s, "set arrow from"), 2 * c.marks);
    EXPECT_EQ(count(s, "set label '"), c.labels);
    if (c.label) {
      EXPECT_NE(s.find(c.label), std::string::npos);
    }
    EXPECT_LT(s.size(), 64u * 1024);
  }
  // The last mark of a long run is near its end, not where a cap ran out.
  const std::string s = script_of(3600 * kS);
  const size_t last = s.rfind("set arrow from ");
  EXPECT_GT(std::stod(s.substr(last + 15)), 3500.0);
  EXPECT_NE(s.find("3272 console lines in red (one mark per 8 pixels"), std::string::npos);
}

TEST(Plot, TheVoltsAxisFollowsTheData) {
  // Room above the data for the labels and the key: 1.32 x the top.
  EXPECT_NE(script_of(3 * kS).find("set yrange [0:4.356]"), std::string::npos);
  EXPECT_NE(script_of(3 * kS, 5'000'000).find("set yrange [0:6.6]"), std::string::npos);
}

}  // namespace
}  // namespace sim
