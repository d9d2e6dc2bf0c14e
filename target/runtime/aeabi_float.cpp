// The run-time ABI's int and unsigned to float conversions. Weak: an image
// that also adds or subtracts floats links libgcc's module for that, and its
// versions of these two take over.
#include <bit>
#include <cstdint>

#include "int_to_float.h"

extern "C" {

__attribute__((weak)) float __aeabi_i2f(int value) {
  return std::bit_cast<float>(corvane::float_bits_of_int(value));
}

__attribute__((weak)) float __aeabi_ui2f(unsigned value) {
  return std::bit_cast<float>(corvane::float_bits_of_unsigned(value));
}

}  // extern "C"
