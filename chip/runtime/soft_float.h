// IEEE 754 single precision as integer arithmetic, for the chip, which has no
// FPU: what the firmware and the API need, smaller than libgcc's modules for
// it (int to float lives in its float add module, the multiply shares an
// object file with the divide, the comparisons come as one block of ten).
//
// Results are rounded to nearest, ties to even. Zeros, subnormal inputs and
// results, overflow to infinity and infinities are exact IEEE. A NaN input
// comes back quieted (the first NaN operand, with bit 22 set); an invalid
// product (infinity times zero) is the default NaN 0x7FC00000.
#pragma once

#include <bit>
#include <cstdint>

namespace corvane {

namespace soft_float {

constexpr uint32_t kSign = 0x8000'0000u;
constexpr uint32_t kInf = 0x7F80'0000u;
constexpr uint32_t kQuiet = 0x0040'0000u;

// Rounds m * 2^(e - 158) to a float: m has its leading one at bit 31 and
// anything nonzero below bit 0 folded into bit 0 (sticky); e is the biased
// exponent that goes with it (at most 0 for a subnormal result).
constexpr uint32_t round_pack(uint32_t sign, int e, uint32_t m) {
  if (e >= 0xFF) return sign | kInf;
  if (e <= 0) {
    // Subnormal: shifted down to the smallest normal exponent, the bits
    // shifted out kept as the sticky bit.
    const int shift = 1 - e;
    m = shift < 32 ? (m >> shift) | ((m << (32 - shift)) != 0 ? 1u : 0u) : (m != 0 ? 1u : 0u);
    e = 1;
  }
  // The leading one adds 1 to the exponent field (a subnormal that rounds up
  // becomes the smallest normal); a rounding carry goes on into the
  // exponent, up to infinity.
  uint32_t bits = (static_cast<uint32_t>(e - 1) << 23) + (m >> 8);
  const uint32_t rest = m & 0xFF;
  if (rest > 0x80 || (rest == 0x80 && (bits & 1))) ++bits;
  return sign | bits;
}

// The significand of a nonzero finite float with its leading one at bit 31,
// and the exponent for round_pack: the value is m * 2^(e - 158).
struct Unpacked {
  int e;
  uint32_t m;
};

constexpr Unpacked unpack(uint32_t bits) {
  const int e = static_cast<int>((bits >> 23) & 0xFF);
  if (e != 0) return {e, (bits << 8) | kSign};
  const uint32_t m = bits << 9;  // subnormal
  const int shift = std::countl_zero(m);
  return {-shift, m << shift};
}

constexpr bool is_nan(uint32_t bits) {
  return (bits & ~kSign) > kInf;
}

// Sign and magnitude as two's complement: floats that are not NaN compare
// like these ints (both zeros give 0).
constexpr int32_t order_key(uint32_t bits) {
  const uint32_t negative = static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31);
  return static_cast<int32_t>((bits ^ (negative >> 1)) - negative);
}

}  // namespace soft_float

constexpr uint32_t float_bits(uint32_t magnitude, bool negative) {
  if (magnitude == 0) return 0;
  const int shift = std::countl_zero(magnitude);
  return soft_float::round_pack(negative ? soft_float::kSign : 0u, 158 - shift, magnitude << shift);
}

constexpr uint32_t float_bits_of_int(int32_t value) {
  return value < 0 ? float_bits(0u - static_cast<uint32_t>(value), true)
                   : float_bits(static_cast<uint32_t>(value), false);
}

constexpr uint32_t float_bits_of_unsigned(uint32_t value) {
  return float_bits(value, false);
}

// a * b. This and the comparisons below are always inlined: each ABI entry
// point is the routine itself rather than a call to it.
[[gnu::always_inline]] constexpr uint32_t float_mul_bits(uint32_t a, uint32_t b) {
  using namespace soft_float;
  const uint32_t sign = (a ^ b) & kSign;
  const uint32_t abs_a = a & ~kSign, abs_b = b & ~kSign;
  if (abs_a > kInf) return a | kQuiet;
  if (abs_b > kInf) return b | kQuiet;
  if (abs_a == kInf || abs_b == kInf) return abs_a == 0 || abs_b == 0 ? kInf | kQuiet : sign | kInf;
  if (abs_a == 0 || abs_b == 0) return sign;

  const Unpacked x = unpack(a), y = unpack(b);
  // In [2^62, 2^64): the leading one at bit 63, or at 62 and shifted up.
  uint64_t p = static_cast<uint64_t>(x.m) * y.m;
  int e = x.e + y.e - 126;
  if ((p >> 63) == 0) {
    p <<= 1;
    --e;
  }
  const uint32_t sticky = static_cast<uint32_t>(p) != 0 ? 1u : 0u;
  return round_pack(sign, e, static_cast<uint32_t>(p >> 32) | sticky);
}

// a < b, a <= b and a == b: false when either is a NaN.
[[gnu::always_inline]] constexpr bool float_less(uint32_t a, uint32_t b) {
  using namespace soft_float;
  return !is_nan(a) && !is_nan(b) && order_key(a) < order_key(b);
}

[[gnu::always_inline]] constexpr bool float_less_equal(uint32_t a, uint32_t b) {
  using namespace soft_float;
  return !is_nan(a) && !is_nan(b) && order_key(a) <= order_key(b);
}

[[gnu::always_inline]] constexpr bool float_equal(uint32_t a, uint32_t b) {
  using namespace soft_float;
  return !is_nan(a) && order_key(a) == order_key(b);
}

}  // namespace corvane
