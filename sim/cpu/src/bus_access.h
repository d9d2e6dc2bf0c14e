// What a bus access costs the emulated core and where in its block it is,
// inline: every peripheral access takes them, and every block its spend.
// (Why the PC comes from the block: cortex_m3_pc.cpp; the costs:
// cortex_m3_time.cpp.)
#pragma once

#include <unicorn/unicorn.h>

#include "vsoc/cpu/cortex_m3.h"

namespace vsoc::cpu {

[[gnu::always_inline]] inline void CortexM3::spend(uint64_t cycles) {
  cycles_ += cycles;
  port_.spend(cycles);
}

// Cycles of the instructions before `pc` (inside `b`), with their flash waits.
[[gnu::always_inline]] inline uint64_t CortexM3::cost_before(const ThumbBlock& b,
                                                             uint32_t pc) const {
  uint64_t c = b.cycles_before(pc);
  if (flash_waits_ != 0 && b.in_flash) {
    c += b.literals_before(pc);
    // Without prefetch each 64-bit line of code waits for the flash: charged
    // to the instruction it starts in.
    if (flash_waits_ & kFlashLineWaits) c += (pc - b.start + 7) / 8;
  }
  return c;
}

[[gnu::always_inline]] inline void CortexM3::bus_time(uint32_t pc) {
  // The instructions before the access and its wait states in one spend
  // (however cycles are cut into spends, they end at the same time).
  uint64_t cycles = kBusWaitCycles;
  if (current_ != nullptr && pc >= current_->start && pc < current_->start + current_->size) {
    const uint64_t due = cost_before(*current_, pc) + bus_waits_;
    if (due > charged_) {
      cycles += due - charged_;
      charged_ = due;
    }
  }
  spend(cycles);
  charged_ += kBusWaitCycles;
  bus_waits_ += kBusWaitCycles;
}

[[gnu::always_inline]] inline uint32_t CortexM3::access_pc() const {
  if (current_ != nullptr) {
    const int k = sp_safe_ ? current_->bus_access : current_->bus_access_any;
    if (k >= 0) return current_->start + current_->starts[static_cast<size_t>(k)];
  }
  return reg(UC_ARM_REG_PC);
}

}  // namespace vsoc::cpu
