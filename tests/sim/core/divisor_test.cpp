#include "vsoc/divisor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vsoc {
namespace {

// Divisors around powers of two (where the reciprocal is closest to
// overflowing) and the poll lengths of the clocks the chip runs on.
const uint64_t kDivisors[] = {
    4,
    5,
    7,
    (uint64_t{1} << 33) - 1,
    uint64_t{1} << 33,
    (uint64_t{1} << 33) + 1,
    6 * ((uint64_t{1'000'000'000} << 32) / 24'000'000),  // poll at 24 MHz
    6 * ((uint64_t{1'000'000'000} << 32) / 2'097'152),   // poll at MSI
    (uint64_t{1} << 62) + 1,
    UINT64_MAX,
};

TEST(Divisor, MatchesDivisionUpToTheLargestDividend) {
  for (const uint64_t d : kDivisors) {
    const Divisor div(d);
    std::vector<uint64_t> dividends = {0, 1, Divisor::kMaxDividend, Divisor::kMaxDividend - 1};
    // Both sides of every multiple, sampled across the range.
    for (uint64_t n = 1; n < Divisor::kMaxDividend / 3; n = n * 3 + 1) {
      const uint64_t multiple = n / d * d;
      dividends.insert(dividends.end(), {n, multiple, multiple + d - 1});
      if (multiple > 0) dividends.push_back(multiple - 1);
    }
    for (const uint64_t n : dividends) {
      if (n > Divisor::kMaxDividend) continue;
      EXPECT_EQ(div.divide(n), n / d) << n << " / " << d;
    }
  }
}

}  // namespace
}  // namespace vsoc
