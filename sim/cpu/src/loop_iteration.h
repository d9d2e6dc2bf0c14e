// A poll loop's iteration as the core keeps it, inline: where one starts,
// and the counter as after iterations Unicorn did not run (skipped, or made
// by the core itself).
#pragma once

#include <unicorn/unicorn.h>

#include "core_registers.h"
#include "vsoc/cpu/cortex_m3.h"

namespace vsoc::cpu {

namespace countdown {
// NZCV after `subs Rc, #1` leaves `after` in Rc (Rc was after + 1): never
// zero here (the loop went round), so no borrow unless Rc was 0.
inline uint32_t flags(uint32_t after) {
  const uint32_t before = after + 1;
  uint32_t nzcv = after & 0x8000'0000u;          // N
  if (before != 0) nzcv |= 1u << 29;             // C: no borrow
  if (before == 0x8000'0000u) nzcv |= 1u << 28;  // V
  return nzcv;
}
}  // namespace countdown

// An iteration of `l` starts.
[[gnu::always_inline]] inline void CortexM3::start_iteration(const PollLoop& l) {
  loop_.head = l.head;
  loop_.end = l.end;
  loop_.start_cycles = cycles_;
  loop_.events_seen = port_.events().fired();
  loop_.blocks_seen = stats_.blocks;
  loop_.clean = true;
  loop_.read = false;
}

// As after `n` more iterations of `subs Rc, #1` from `counter` in Rc:
// Rc - n, from Rc - n + 1.
[[gnu::always_inline]] inline void CortexM3::count_down(const PollLoop& l, uint32_t counter,
                                                        uint64_t n) {
  const uint32_t after = counter - static_cast<uint32_t>(n);
  set_reg(kCoreRegs[l.counter], after);
  // The flags are those of the `subs` just run (Rc from Rc + 1) unless
  // N or V differ (Rc crossed 2^31): only then are they written.
  const uint32_t nzcv = countdown::flags(after);
  if (nzcv != countdown::flags(counter))
    set_reg(UC_ARM_REG_APSR_NZCV, nzcv);  // (XPSR_NZCVQ would clear the rest of xPSR)
}

}  // namespace vsoc::cpu
