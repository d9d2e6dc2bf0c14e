// Chip back end: PRIMASK, the Cortex-M3 global interrupt mask.
#pragma once

#include <cstdint>

namespace port {

inline bool irq_save() {
  uint32_t primask;
  asm volatile("mrs %0, primask" : "=r"(primask));
  asm volatile("cpsid i" ::: "memory");
  return (primask & 1u) == 0;
}

inline void irq_restore(bool was_enabled) {
  if (was_enabled) asm volatile("cpsie i" ::: "memory");
}

}  // namespace port
