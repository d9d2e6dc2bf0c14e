#include "instruments/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

constexpr vsoc::Ns kS = 1'000'000'000;

TEST(ProgressBar, FitsAnyWidthWithoutReachingTheLastColumn) {
  // A long run at a high speed-up: the widest figures.
  const vsoc::Ns total = 6000 * kS, done = 1234 * kS;
  for (int width = 1; width <= 200; ++width) {
    const std::string s = ProgressBar::line(done, total, 1.0, width);
    EXPECT_LT(static_cast<int>(s.size()), width) << width << ": " << s;
  }
  EXPECT_EQ(ProgressBar::line(done, total, 1.0, 80).size(), 79u);
  struct Case {
    int width;
    std::string shows;  // the figures that are left
  };
  const Case cases[] = {
      {80, "] 1234.0 / 6000.0 s  21%  1234x"},
      {40, "] 1234.0 / 6000.0 s  21%"},  // no room for the speed-up
      {30, "..]  21%"},                  // the bar and the percentage
      {12, " 21%"},                      // no room for a bar
      {5, " 21%"},
      {4, ""},
  };
  for (const Case& c : cases) {
    const std::string s = ProgressBar::line(done, total, 1.0, c.width);
    EXPECT_EQ(s.substr(s.size() - std::min(s.size(), c.shows.size())), c.shows) << c.width;
    if (c.shows.empty()) {
      EXPECT_TRUE(s.empty()) << c.width;
    }
  }
}

}  // namespace
}  // namespace sim
