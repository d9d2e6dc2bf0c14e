// The run-time ABI's float routines the firmware and the API need: int and
// unsigned to float, multiply and the comparisons, each in a section of its
// own, so only what is called is linked. Weak: an image that needs more of
// libgcc's float routines links its object files for them, and the versions
// in those take over from these.
#include <bit>
#include <cstdint>

#include "soft_float.h"

namespace {

uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

}  // namespace

extern "C" {

__attribute__((weak)) float __aeabi_i2f(int value) {
  return std::bit_cast<float>(corvane::float_bits_of_int(value));
}

__attribute__((weak)) float __aeabi_ui2f(unsigned value) {
  return std::bit_cast<float>(corvane::float_bits_of_unsigned(value));
}

__attribute__((weak)) float __aeabi_fmul(float a, float b) {
  return std::bit_cast<float>(corvane::float_mul_bits(bits(a), bits(b)));
}

// 1 when the relation holds, 0 when not (and whenever a NaN is involved).
__attribute__((weak)) int __aeabi_fcmpeq(float a, float b) {
  return corvane::float_equal(bits(a), bits(b));
}
__attribute__((weak)) int __aeabi_fcmplt(float a, float b) {
  return corvane::float_less(bits(a), bits(b));
}
__attribute__((weak)) int __aeabi_fcmple(float a, float b) {
  return corvane::float_less_equal(bits(a), bits(b));
}
__attribute__((weak)) int __aeabi_fcmpge(float a, float b) {
  return corvane::float_less_equal(bits(b), bits(a));
}
__attribute__((weak)) int __aeabi_fcmpgt(float a, float b) {
  return corvane::float_less(bits(b), bits(a));
}
// 1 when either is a NaN.
__attribute__((weak)) int __aeabi_fcmpun(float a, float b) {
  return corvane::soft_float::is_nan(bits(a)) || corvane::soft_float::is_nan(bits(b));
}

}  // extern "C"
