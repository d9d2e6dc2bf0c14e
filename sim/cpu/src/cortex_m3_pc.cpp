// Where a bus access is in its block, without asking Unicorn for the PC.
//
// A bus access needs its instruction's place in the block (its time, a
// fault's PC). Unicorn gives the PC, exact thanks to the instruction
// count's hook, for a price (a register read through its API, some 70 host
// instructions); but in most blocks only one instruction can reach the bus
// at all, and the block says which (ThumbBlock::bus_access). The stack
// cannot reach the bus while SP is where a stack can be; SP is looked at
// again after an instruction that sets it otherwise than by a push or pop,
// and where an exception switches it.
#include <unicorn/unicorn.h>

#include "vsoc/cpu/cortex_m3.h"

namespace vsoc::cpu {

namespace {
// SP values from which a stack access with a constant offset (at most 4 KB)
// or a push or pop (which faults outside memory) cannot reach the bus: the
// SRAM and what lies around it, far from the peripherals, the System
// Control Space and the bit-band aliases.
constexpr uint32_t kStackLow = 0x1000'0000, kStackHigh = 0x2100'0000;
}  // namespace

// The SP in use (MSP or PSP); the other is looked at when it comes into use.
void CortexM3::check_sp() {
  sp_check_due_ = false;
  const uint32_t sp = reg(UC_ARM_REG_SP);
  sp_safe_ = sp >= kStackLow && sp < kStackHigh;
}

}  // namespace vsoc::cpu
