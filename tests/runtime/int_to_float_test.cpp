// The chip's int/unsigned to float conversion against the host's (IEEE 754,
// round to nearest even).
#include "int_to_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>

namespace {

uint32_t host_bits(uint32_t v) {
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}
uint32_t host_bits(int32_t v) {
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

static_assert(corvane::float_bits_of_int(0) == 0);
static_assert(corvane::float_bits_of_int(1) == 0x3F80'0000u);
static_assert(corvane::float_bits_of_int(-2) == 0xC000'0000u);
static_assert(corvane::float_bits_of_unsigned(4096) == 0x4580'0000u);

// Every value up to 2^24 is exact; above, rounding is where it can go wrong:
// around each halfway point between two floats, at every exponent.
TEST(IntToFloatTest, RoundsLikeTheHostAtEveryExponent) {
  for (int e = 24; e < 32; ++e) {
    const uint32_t ulp = 1u << (e - 23);
    for (uint32_t m = 0; m < 64; ++m) {
      const uint32_t base = (1u << e) + m * ulp;
      for (const uint32_t off : {0u, 1u, ulp / 2 - 1, ulp / 2, ulp / 2 + 1, ulp - 1}) {
        const uint32_t v = base + off;
        ASSERT_EQ(corvane::float_bits_of_unsigned(v), host_bits(v)) << v;
        ASSERT_EQ(corvane::float_bits_of_int(static_cast<int32_t>(v)),
                  host_bits(static_cast<int32_t>(v)))
            << static_cast<int32_t>(v);
      }
    }
  }
  for (const uint32_t v : {0xFFFF'FFFFu, 0xFFFF'FF80u, 0xFFFF'FF7Fu, 0x7FFF'FFFFu, 0x8000'0000u}) {
    EXPECT_EQ(corvane::float_bits_of_unsigned(v), host_bits(v)) << v;
  }
  EXPECT_EQ(corvane::float_bits_of_int(INT_MIN), host_bits(int32_t{INT_MIN}));
  EXPECT_EQ(corvane::float_bits_of_int(INT_MAX), host_bits(int32_t{INT_MAX}));
}

// A stride through the whole 32-bit range, both signs.
TEST(IntToFloatTest, MatchesTheHostAcrossTheRange) {
  for (uint64_t v = 0; v <= 0xFFFF'FFFFu; v += 4093) {
    const auto u = static_cast<uint32_t>(v);
    ASSERT_EQ(corvane::float_bits_of_unsigned(u), host_bits(u)) << u;
    const auto s = static_cast<int32_t>(u);
    ASSERT_EQ(corvane::float_bits_of_int(s), host_bits(s)) << s;
  }
  for (uint32_t u = 0; u <= 70000; ++u) ASSERT_EQ(corvane::float_bits_of_unsigned(u), host_bits(u));
}

}  // namespace
