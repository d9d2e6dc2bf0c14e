// Figures as the tools print them.
#include "figures.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Seconds, EachToolsPrecisionWithTheUnit) {
  struct Case {
    int64_t ns;
    int decimals;
    std::string text;
  };
  for (const Case& k : {
           Case{1'100'455'000, 6, "1.100455 s"},  // corvane-check's, to the microsecond
           Case{600'000, 9, "0.000600000 s"},     // corvane-compare's, to the nanosecond
           Case{2'200'300'000, 9, "2.200300000 s"},
           Case{-1'000, 6, "-0.000001 s"},
           Case{5'000'000'000, 0, "5 s"},
       })
    EXPECT_EQ(seconds(k.ns, k.decimals), k.text) << k.ns << " to " << k.decimals;
}

TEST(Format, AnyLength) {
  const std::string line(600, 'x');
  EXPECT_EQ(format("%s at %.3f ms", line.c_str(), 1.25), line + " at 1.250 ms");
  EXPECT_EQ(format("%s", ""), "");
}

}  // namespace
}  // namespace common
