// Chip back end: plain volatile 32-bit loads and stores on the peripheral bus.
// Included from <port/reg.h>, after port::kWaitForever.
#pragma once

#include <cstdint>

namespace port {

inline uint32_t read(uint32_t addr) {
  return *reinterpret_cast<const volatile uint32_t*>(addr);
}

inline void write(uint32_t addr, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(addr) = value;
}

inline bool wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls) {
  if (max_polls == kWaitForever) {
    while ((read(addr) & mask) != expect) {
    }
    return true;
  }
  // Counted down: the loop the emulated CPU can fast-forward.
  for (uint32_t n = max_polls; n != 0; --n) {
    if ((read(addr) & mask) == expect) return true;
  }
  return false;
}

inline uint32_t wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls) {
  for (uint32_t n = 0; max_polls == kWaitForever || n < max_polls; ++n) {
    if (const uint32_t seen = read(addr) & bits) return seen;
  }
  return 0;
}

}  // namespace port
