// The chip's integer float routines (int and unsigned to float, multiply,
// comparisons) bit for bit against the host's FPU (IEEE 754, round to nearest
// even).
#include "soft_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// The run-time ABI entry points, built for the host as they are for the chip.
extern "C" {
float __aeabi_i2f(int);
float __aeabi_ui2f(unsigned);
float __aeabi_fmul(float, float);
int __aeabi_fcmpeq(float, float);
int __aeabi_fcmplt(float, float);
int __aeabi_fcmple(float, float);
int __aeabi_fcmpge(float, float);
int __aeabi_fcmpgt(float, float);
int __aeabi_fcmpun(float, float);
}

namespace {

using corvane::float_bits_of_int;
using corvane::float_bits_of_unsigned;
using corvane::float_mul_bits;

uint32_t host_bits(uint32_t v) {
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}
uint32_t host_bits(int32_t v) {
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

float as_float(uint32_t bits) {
  return std::bit_cast<float>(bits);
}

bool is_nan(uint32_t bits) {
  return std::isnan(as_float(bits));
}

// The host's product; volatile keeps it a run-time multiply.
uint32_t host_product(uint32_t a, uint32_t b) {
  volatile float x = as_float(a), y = as_float(b);
  return std::bit_cast<uint32_t>(x * y);
}

// Ours against the host's; a NaN result only needs to be a quiet NaN.
::testing::AssertionResult multiplies_like_host(uint32_t a, uint32_t b) {
  const uint32_t ours = float_mul_bits(a, b), host = host_product(a, b);
  if (is_nan(host) ? is_nan(ours) && (ours & 0x0040'0000u) != 0 : ours == host) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "0x" << a << " * 0x" << b << ": 0x" << ours << ", host 0x" << host;
}

// splitmix64: a fixed sequence of well-mixed 64-bit values.
class Random {
 public:
  uint32_t next() {
    uint64_t z = (state_ += 0x9E37'79B9'7F4A'7C15u);
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }

 private:
  uint64_t state_ = 0x5EED;
};

// Zeros, subnormals, the normal range's ends, powers of two, infinities, NaNs.
const std::vector<uint32_t> kSpecial = [] {
  const uint32_t magnitudes[] = {
      0x0000'0000, 0x0000'0001, 0x0000'0002, 0x0000'0003, 0x0004'0000, 0x0040'0000, 0x007F'FFFF,
      0x0080'0000, 0x0080'0001, 0x00FF'FFFF, 0x0100'0000, 0x1F80'0000, 0x2F80'0000, 0x3380'0000,
      0x3400'0000, 0x3EAA'AAAB, 0x3F00'0000, 0x3F7F'FFFF, 0x3F80'0000, 0x3F80'0001, 0x3FC0'0000,
      0x3FFF'FFFF, 0x4000'0000, 0x4040'0000, 0x4B80'0000, 0x5F80'0000, 0x5F7F'FFFF, 0x7F00'0000,
      0x7F7F'FFFE, 0x7F7F'FFFF, 0x7F80'0000, 0x7F80'0001, 0x7FA0'0000, 0x7FC0'0000, 0x7FFF'FFFF};
  std::vector<uint32_t> v;
  for (const uint32_t m : magnitudes) {
    v.push_back(m);
    v.push_back(m | 0x8000'0000u);
  }
  return v;
}();

static_assert(float_bits_of_int(0) == 0);
static_assert(float_bits_of_int(1) == 0x3F80'0000u);
static_assert(float_bits_of_int(-2) == 0xC000'0000u);
static_assert(float_bits_of_unsigned(4096) == 0x4580'0000u);
static_assert(float_mul_bits(0x4040'0000u, 0xBF00'0000u) == 0xBFC0'0000u);  // 3 * -0.5

// Every value up to 2^24 is exact; above, rounding is where it can go wrong:
// around each halfway point between two floats, at every exponent.
TEST(IntToFloatTest, RoundsLikeTheHostAtEveryExponent) {
  for (int e = 24; e < 32; ++e) {
    const uint32_t ulp = 1u << (e - 23);
    for (uint32_t m = 0; m < 64; ++m) {
      const uint32_t base = (1u << e) + m * ulp;
      for (const uint32_t off : {0u, 1u, ulp / 2 - 1, ulp / 2, ulp / 2 + 1, ulp - 1}) {
        const uint32_t v = base + off;
        ASSERT_EQ(float_bits_of_unsigned(v), host_bits(v)) << v;
        ASSERT_EQ(float_bits_of_int(static_cast<int32_t>(v)), host_bits(static_cast<int32_t>(v)))
            << static_cast<int32_t>(v);
      }
    }
  }
  for (const uint32_t v : {0xFFFF'FFFFu, 0xFFFF'FF80u, 0xFFFF'FF7Fu, 0x7FFF'FFFFu, 0x8000'0000u}) {
    EXPECT_EQ(float_bits_of_unsigned(v), host_bits(v)) << v;
  }
  EXPECT_EQ(float_bits_of_int(INT_MIN), host_bits(int32_t{INT_MIN}));
  EXPECT_EQ(float_bits_of_int(INT_MAX), host_bits(int32_t{INT_MAX}));
}

// A stride through the whole 32-bit range, both signs.
TEST(IntToFloatTest, MatchesTheHostAcrossTheRange) {
  for (uint64_t v = 0; v <= 0xFFFF'FFFFu; v += 4093) {
    const auto u = static_cast<uint32_t>(v);
    ASSERT_EQ(float_bits_of_unsigned(u), host_bits(u)) << u;
    const auto s = static_cast<int32_t>(u);
    ASSERT_EQ(float_bits_of_int(s), host_bits(s)) << s;
  }
  for (uint32_t u = 0; u <= 70000; ++u) ASSERT_EQ(float_bits_of_unsigned(u), host_bits(u));
}

TEST(FloatMulTest, SpecialValuesPairwise) {
  for (const uint32_t a : kSpecial) {
    for (const uint32_t b : kSpecial) ASSERT_TRUE(multiplies_like_host(a, b));
  }
}

// What the firmware and the API multiply: 12-bit codes and 16-bit counts, as
// floats, by the scale factors they use, and the products by those again.
TEST(FloatMulTest, TheFirmwaresProducts) {
  const float factors[] = {1.0f / 4096.0f, 1.0f / 4095.0f, 3300.0f, 20000.0f, 1000000.0f, 0.1f};
  for (uint32_t n = 0; n <= 65535; ++n) {
    const uint32_t x = host_bits(n);
    for (const float f : factors) {
      const uint32_t y = std::bit_cast<uint32_t>(f);
      ASSERT_TRUE(multiplies_like_host(x, y));
      const uint32_t scaled = host_product(x, y);
      for (const float g : factors) {
        ASSERT_TRUE(multiplies_like_host(scaled, std::bit_cast<uint32_t>(g)));
      }
    }
  }
}

// Random bit patterns (every class, mostly normal operands), and operands
// whose product lands where rounding is delicate: on ties, on the
// subnormal range and just below and above the largest float.
TEST(FloatMulTest, PseudoRandomOperands) {
  Random random;
  const auto with_exponent = [](uint32_t bits, int exponent) {
    return (bits & 0x807F'FFFFu) | (static_cast<uint32_t>(exponent) << 23);
  };
  for (int n = 0; n < 1'000'000; ++n) {
    ASSERT_TRUE(multiplies_like_host(random.next(), random.next()));

    // Biased exponents summing to 127 + k: the product's exponent is about k.
    const int k = static_cast<int>(random.next() % 40) - 30;  // -30..9: subnormal and below
    const int ea = 1 + static_cast<int>(random.next() % 126);
    const uint32_t a = with_exponent(random.next(), ea), b = random.next();
    ASSERT_TRUE(multiplies_like_host(a, with_exponent(b, std::max(1, 127 + k - ea))));
    const int high = 250 + static_cast<int>(random.next() % 10);  // near the top
    const int eb = 133 + static_cast<int>(random.next() % 121);
    ASSERT_TRUE(multiplies_like_host(with_exponent(a, high + 127 - eb), with_exponent(b, eb)));

    // Short significands: the exact product fits in about 25 bits, so it is
    // often a float exactly or a tie between two.
    const uint32_t short_a = random.next() & 0xFFFF'E000u, short_b = random.next() & 0xFFFF'F000u;
    ASSERT_TRUE(multiplies_like_host(short_a, short_b));
    // Subnormal operands.
    ASSERT_TRUE(multiplies_like_host(random.next() & 0x807F'FFFFu, random.next()));
  }
}

// NaN results: the first NaN operand quieted, or the default NaN for 0 * inf.
TEST(FloatMulTest, NaNResults) {
  EXPECT_EQ(float_mul_bits(0x7F80'0001u, 0x3F80'0000u), 0x7FC0'0001u);
  EXPECT_EQ(float_mul_bits(0x3F80'0000u, 0xFFA0'0000u), 0xFFE0'0000u);
  EXPECT_EQ(float_mul_bits(0x7FC0'0002u, 0x7FC0'0003u), 0x7FC0'0002u);
  EXPECT_EQ(float_mul_bits(0x7F80'0000u, 0x8000'0000u), 0x7FC0'0000u);
  EXPECT_EQ(float_mul_bits(0x0000'0000u, 0xFF80'0000u), 0x7FC0'0000u);
}

::testing::AssertionResult compares_like_host(uint32_t a, uint32_t b) {
  const float x = as_float(a), y = as_float(b);
  const bool lt = corvane::float_less(a, b), le = corvane::float_less_equal(a, b),
             eq = corvane::float_equal(a, b);
  if (lt == (x < y) && le == (x <= y) && eq == (x == y)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "0x" << a << " vs 0x" << b << ": < " << lt
                                       << ", <= " << le << ", == " << eq;
}

TEST(FloatCompareTest, SpecialValuesPairwise) {
  for (const uint32_t a : kSpecial) {
    for (const uint32_t b : kSpecial) ASSERT_TRUE(compares_like_host(a, b));
  }
}

// Random pairs, and neighbours: the same bits a few steps apart, either sign.
TEST(FloatCompareTest, PseudoRandomOperands) {
  Random random;
  for (int n = 0; n < 1'000'000; ++n) {
    const uint32_t a = random.next();
    ASSERT_TRUE(compares_like_host(a, random.next()));
    const uint32_t near = a + (random.next() % 5) - 2;
    ASSERT_TRUE(compares_like_host(a, near));
    ASSERT_TRUE(compares_like_host(a, near ^ 0x8000'0000u));
  }
}

// Each entry point on the routine it stands for, operands in order.
TEST(AeabiFloatTest, EntryPointsMatchTheHost) {
  for (const int v : {0, 1, -1, 4095, -16777217, INT_MAX, INT_MIN}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(__aeabi_i2f(v)), host_bits(int32_t{v})) << v;
    EXPECT_EQ(std::bit_cast<uint32_t>(__aeabi_ui2f(static_cast<unsigned>(v))),
              host_bits(static_cast<uint32_t>(v)))
        << v;
  }
  for (const uint32_t a : kSpecial) {
    for (const uint32_t b : kSpecial) {
      const float x = as_float(a), y = as_float(b);
      const uint32_t product = std::bit_cast<uint32_t>(__aeabi_fmul(x, y));
      ASSERT_EQ(product, float_mul_bits(a, b)) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmpeq(x, y), x == y) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmplt(x, y), x < y) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmple(x, y), x <= y) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmpge(x, y), x >= y) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmpgt(x, y), x > y) << std::hex << a << " " << b;
      ASSERT_EQ(__aeabi_fcmpun(x, y), std::isnan(x) || std::isnan(y)) << std::hex << a << " " << b;
    }
  }
}

}  // namespace
