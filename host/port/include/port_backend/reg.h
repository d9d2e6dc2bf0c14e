// Host back end: every access goes to the virtual CPU and costs CPU cycles,
// and so does the code around some of them (host_costs: the drivers do not
// know). Inline, so the CPU's fast path meets the drivers' constant
// addresses and the charges fold to constants. Included from <port/reg.h>,
// after port::kWaitForever.
#pragma once

#include <cstdint>

#include "host_costs/cpu_costs.h"
#include "port_host/attach.h"
#include "vsoc/host_cpu_port.h"

namespace port {

// Inlined whatever their size, for the charges to fold.
[[gnu::always_inline]] inline uint32_t read(uint32_t addr) {
  const host_costs::AccessCharge charge = host_costs::access_charge(addr, false);
  vsoc::HostCpuPort& cpu = host::cpu();
  if (charge.before != 0) cpu.spend(charge.before);
  const uint32_t value = cpu.read(addr);
  if (charge.after != 0 && (value & charge.mask) == charge.expect) cpu.spend(charge.after);
  return value;
}

[[gnu::always_inline]] inline void write(uint32_t addr, uint32_t value) {
  const host_costs::AccessCharge charge = host_costs::access_charge(addr, true);
  vsoc::HostCpuPort& cpu = host::cpu();
  const bool matches = (value & charge.mask) == charge.expect;
  if (charge.before != 0 && matches) cpu.spend(charge.before);
  cpu.write(addr, value);
  if (charge.after != 0 && matches) cpu.spend(charge.after);
}

// Inlined whatever its size, for the charges to fold.
[[gnu::always_inline]] inline bool wait(uint32_t addr, uint32_t mask, uint32_t expect,
                                        uint32_t max_polls) {
  const host_costs::WaitCharge charge = host_costs::wait_charge(addr, mask, expect);
  vsoc::HostCpuPort& cpu = host::cpu();
  // The charge before is the wait's lead; one of 0 makes no call after it
  // (spending takes pending interrupts).
  const bool met = cpu.wait(addr, mask, expect, max_polls, charge.before);
  const uint32_t after =
      met ? charge.after_met : charge.after_timeout + max_polls * host_costs::kTimedOutPollCycles;
  if (after != 0) cpu.spend(after);
  return met;
}

inline uint32_t wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls) {
  return host::cpu().wait_any(addr, bits, max_polls);
}

}  // namespace port
