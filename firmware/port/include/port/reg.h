// Register access: the one layer between the drivers and the hardware.
// Drivers touch peripherals only through these calls; each back end
// (the chip, the virtual SoC) supplies them in <port_backend/reg.h>.
#pragma once

#include <cstdint>

namespace port {

// Poll bound meaning "wait as long as it takes".
inline constexpr uint32_t kWaitForever = 0xFFFF'FFFFu;

// uint32_t read(uint32_t addr);
// void write(uint32_t addr, uint32_t value);
// bool wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls);
//   Reads addr until (value & mask) == expect, at most max_polls reads
//   (kWaitForever: no bound). True when the bits matched.
// uint32_t wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls);
//   Reads addr until any of `bits` is set, at most max_polls reads. The
//   bits the last read saw set; 0 when none came within the bound.

}  // namespace port

#include <port_backend/reg.h>

namespace port {

// Read-modify-write, inlined at every call so that both accesses see the
// caller's constant address.
[[gnu::always_inline]] inline void set_bits(uint32_t addr, uint32_t bits) {
  write(addr, read(addr) | bits);
}
[[gnu::always_inline]] inline void clear_bits(uint32_t addr, uint32_t bits) {
  write(addr, read(addr) & ~bits);
}
[[gnu::always_inline]] inline void modify(uint32_t addr, uint32_t clear, uint32_t set) {
  write(addr, (read(addr) & ~clear) | set);
}

}  // namespace port
