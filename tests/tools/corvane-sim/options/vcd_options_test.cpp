// The waveform trace's options: --vcd FILE, --vcd-from D, --vcd-to D.
#include <gtest/gtest.h>

#include <vector>

#include "options/options.h"

namespace sim {
namespace {

ParseResult parse(std::vector<const char*> args) {
  args.insert(args.begin(), "corvane-sim");
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(VcdOptions, TheWindowDefaultsToTheWholeRun) {
  const auto r = parse({"--vcd", "run.vcd"});
  ASSERT_EQ(r.status, ParseResult::Status::kRun) << r.text;
  EXPECT_EQ(r.options.vcd_path, "run.vcd");
  EXPECT_EQ(r.options.vcd_from_ns, 0u);
  EXPECT_EQ(r.options.vcd_to_ns, vsoc::kNever);
  EXPECT_TRUE(parse({}).options.vcd_path.empty());
}

TEST(VcdOptions, TheWindowTakesDurationsLikeTime) {
  const auto r =
      parse({"--time", "3s", "--vcd", "w.vcd", "--vcd-from", "1.5s", "--vcd-to", "2500ms"});
  ASSERT_EQ(r.status, ParseResult::Status::kRun) << r.text;
  EXPECT_EQ(r.options.vcd_from_ns, 1'500'000'000u);
  EXPECT_EQ(r.options.vcd_to_ns, 2'500'000'000u);
}

TEST(VcdOptions, BadWindowsAreRefusedWithOneLine) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--vcd", "w.vcd", "--vcd-from", "2s", "--vcd-to", "1s"}, "--vcd-to"},
      {{"--vcd", "w.vcd", "--vcd-from", "1s", "--vcd-to", "1s"}, "--vcd-to"},
      {{"--vcd", "w.vcd", "--vcd-to", "0s"}, "--vcd-to"},
      {{"--time", "3s", "--vcd", "w.vcd", "--vcd-from", "3s"}, "--vcd-from"},
      {{"--vcd", "w.vcd", "--vcd-from", "soon"}, "--vcd-from"},
      {{"--vcd-from", "1s"}, "--vcd"},  // a window needs a trace
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args);
    EXPECT_EQ(r.status, ParseResult::Status::kError) << c.args.size();
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace sim
