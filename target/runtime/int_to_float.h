// int and unsigned to IEEE 754 single precision, rounded to nearest, ties to
// even, as integer arithmetic: the conversions the firmware needs without
// libgcc's float add/subtract module, which carries them (about 0.5 KiB).
#pragma once

#include <bit>
#include <cstdint>

namespace corvane {

constexpr uint32_t float_bits(uint32_t magnitude, bool negative) {
  if (magnitude == 0) return 0;
  const int lead = 31 - std::countl_zero(magnitude);  // the leading one
  uint32_t mantissa;                                  // with the leading one at bit 23
  if (lead <= 23) {
    mantissa = magnitude << (23 - lead);
  } else {
    const int dropped = lead - 23;
    mantissa = magnitude >> dropped;
    const uint32_t rest = magnitude & ((1u << dropped) - 1);
    const uint32_t half = 1u << (dropped - 1);
    if (rest > half || (rest == half && (mantissa & 1))) ++mantissa;
  }
  // The leading one adds 1 to the biased exponent (127 - 1); a mantissa that
  // rounded up to 1 << 24 carries into it.
  return (negative ? 0x8000'0000u : 0u) + (static_cast<uint32_t>(lead + 126) << 23) + mantissa;
}

constexpr uint32_t float_bits_of_int(int32_t value) {
  return value < 0 ? float_bits(0u - static_cast<uint32_t>(value), true)
                   : float_bits(static_cast<uint32_t>(value), false);
}

constexpr uint32_t float_bits_of_unsigned(uint32_t value) {
  return float_bits(value, false);
}

}  // namespace corvane
