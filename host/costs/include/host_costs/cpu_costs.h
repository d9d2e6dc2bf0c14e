// The host build's CPU time: what the firmware's code costs between its
// register accesses, which the host build does not run as the chip does.
// The image runs the real code, so none of this applies to it.
//
// Sources: the image's disassembly (main, with the firmware's loop and the
// I2C driver inlined, wait_sr1 and port::wait) and the Cortex-M3's
// instruction timings at one flash wait state (a load or store 2 cycles, a
// taken branch 4, a PC-relative load 3, a POP into PC 1 + N + 3). The
// comparison of the host build with the image (corvane-compare) settles
// them: the DAC rates agree within 0.01 % on the default run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "regs/stm32l152re.h"
#include "vsoc/bus.h"
#include "vsoc/host_cpu_port.h"

namespace host_costs {

// A register access: the load or store and the peripheral bus's wait
// states. A poll of a bounded wait: the load, the test and the branch back.
inline constexpr uint32_t kAccessCycles = 2 + vsoc::Bus::kWaitCycles;
inline constexpr uint32_t kPollCycles = 6;
inline constexpr vsoc::HostCpuPort::Costs kCpu{kAccessCycles, kPollCycles};

// The start-up's code between register accesses (reset handler, clock
// bring-up, .data and .bss, the constructors), which the image runs before
// main: one figure, the lead the comparison measures between main's starts
// in the image and in the host build (0.123 ms, 2950 cycles at 24 MHz).
inline constexpr uint32_t kStartUpCycles = 2950;

// The code around a bounded wait (port::wait), in CPU cycles: before it,
// and after it up to the next access, when it saw its bits and when it gave
// up. A wait's return also carries half the difference of the poll loops,
// by which the image sees a flag later on average: its loops take 11
// (wait_sr1) and 12 (port::wait) cycles a poll, the host's polls 6.
struct WaitCharge {
  uint32_t addr = 0;
  uint32_t mask = 0, expect = 0;  // the bits waited for, unless any_bits
  bool any_bits = false;
  uint32_t before = 0;
  uint32_t after_met = 0;
  uint32_t after_timeout = 0;
};

inline constexpr WaitCharge kWaitCharges[] = {
    // I2C1_SR1, any flag (wait_sr1): 12 before (wait_sr1 called: call, push,
    // SR1's address), 22 + 2 after (wait_sr1 returning on its flag, the
    // caller's test), whether the flag came or not.
    {stm32::kI2c1 + stm32::i2c::SR1, 0, 0, true, 12, 22 + 2, 22 + 2},
    // I2C1_CR1 until STOP clears (the START of a write or read): 54 before
    // (the loop's end, the next sample, port::wait called), 22 + 3 after it
    // cleared (port::wait returning, the caller's test); none when it did
    // not, the transfer failing.
    {stm32::kI2c1 + stm32::i2c::CR1, stm32::i2c::cr1::STOP, 0, false, 54, 22 + 3, 0},
};

constexpr bool charged(const WaitCharge& c, uint32_t addr, uint32_t mask, uint32_t expect) {
  return c.addr == addr && (c.any_bits || (c.mask == mask && c.expect == expect));
}

// The charges of port::wait(addr, mask, expect, ...): all 0 for a wait not
// listed. The table is looked through by constant indices, so that from
// constant arguments the lookup folds to constants.
template <size_t... I>
[[gnu::always_inline]] constexpr WaitCharge wait_charge(uint32_t addr, uint32_t mask,
                                                        uint32_t expect,
                                                        std::index_sequence<I...>) {
  WaitCharge found{};
  (void)((charged(kWaitCharges[I], addr, mask, expect) && (found = kWaitCharges[I], true)) || ...);
  return found;
}
[[gnu::always_inline]] constexpr WaitCharge wait_charge(uint32_t addr, uint32_t mask,
                                                        uint32_t expect) {
  return wait_charge(addr, mask, expect, std::make_index_sequence<std::size(kWaitCharges)>());
}

}  // namespace host_costs
