// Host back end: every access goes to the virtual SoC and costs CPU cycles.
// Inline, so the SoC's fast path meets the drivers' constant addresses.
// Included from <port/reg.h>, after port::kWaitForever.
#pragma once

#include <cstdint>

#include "port_host/attach.h"
#include "vsoc/soc.h"

namespace port {

inline uint32_t read(uint32_t addr) {
  return host::soc().cpu_read(addr);
}

inline void write(uint32_t addr, uint32_t value) {
  host::soc().cpu_write(addr, value);
}

inline bool wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls) {
  return host::soc().cpu_wait(addr, mask, expect, max_polls);
}

inline uint32_t wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls) {
  return host::soc().cpu_wait_any(addr, bits, max_polls);
}

inline void run_code(uint32_t cycles) {
  host::soc().cpu_spend(cycles);
}

}  // namespace port
