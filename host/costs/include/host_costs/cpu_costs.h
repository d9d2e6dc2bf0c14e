// The host build's CPU time: what the firmware's code costs between its
// register accesses, which the host build does not run as the chip does.
// The image runs the real code, so none of this applies to it.
//
// Sources: the image's disassembly (main, with the firmware's loop and the
// I2C driver inlined, wait_sr1 and port::wait) and the Cortex-M3's
// instruction timings at one flash wait state (a load or store 2 cycles, a
// taken branch 4, a PC-relative load 3, a POP into PC 1 + N + 3). The
// comparison of the host build with the image (corvane-compare) settles
// them: the DAC rates agree within 0.12 % on the default run. The report's
// code (the access charges below) is measured on the image itself.
#pragma once

#include <cstddef>
#include <cstdint>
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

// port::wait's loop in the image, a poll that does not see its bits: the
// load with the bus's wait states (4), AND, CMP, the BEQ not taken, SUBS
// (1 each) and the BNE taken back (4 at one flash wait state). A wait that
// gives up has run all its polls in that loop, so every such wait is
// charged the difference from the host's polls for each of them (port::wait
// in the host back end), on top of its after_timeout below.
inline constexpr uint32_t kImagePollCycles = 12;
inline constexpr uint32_t kTimedOutPollCycles = kImagePollCycles - kPollCycles;
// After an ADC wait's chunk of 256 polls without its flag (see below).
inline constexpr uint32_t kAdcChunkTimeout = 1648 - 256 * kTimedOutPollCycles;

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
    // caller's test), whether the flag came or not (a NACKed address: AF is
    // not waited for, so the wait gives up).
    {stm32::kI2c1 + stm32::i2c::SR1, 0, 0, true, 12, 22 + 2, 22 + 2},
    // I2C1_CR1 until STOP clears (the START of a write or read): 54 before
    // (the loop's end, the next sample, port::wait called), 22 + 3 after it
    // cleared (port::wait returning, the caller's test); none when it did
    // not, the transfer failing.
    {stm32::kI2c1 + stm32::i2c::CR1, stm32::i2c::cr1::STOP, 0, false, 54, 22 + 3, 0},
    // The ADC read's three waits on ADC1_SR, each port::wait called from
    // read_raw, measured as the report's code below. Before: 10 (the
    // arguments, the call, the push; RCNR's 12, a branch more). After the
    // flag: 18 (ADONS: the return and the caller's test), 22 (RCNR: the
    // same and EOC's clear) and 21 + 3 (EOC: the same and DR's address;
    // the conversion ends while the loop polls, so half the difference of
    // the poll loops too). A chunk of polls that ends without its flag:
    // from one chunk's first poll to the next the image takes 3200 cycles
    // (256 polls of 12, millis() between), the host 1552 (256 polls of 6,
    // TIM5_CNT, PRIMASK twice, the 10 before); 1648 after it, of which the
    // 256 polls' difference is every timed-out wait's.
    {stm32::kAdc1 + stm32::adc::SR, stm32::adc::sr::ADONS, stm32::adc::sr::ADONS, false, 10, 18,
     kAdcChunkTimeout},
    {stm32::kAdc1 + stm32::adc::SR, stm32::adc::sr::RCNR, 0, false, 12, 22, kAdcChunkTimeout},
    {stm32::kAdc1 + stm32::adc::SR, stm32::adc::sr::EOC, stm32::adc::sr::EOC, false, 10, 21 + 3,
     kAdcChunkTimeout},
};

constexpr bool charged(const WaitCharge& c, uint32_t addr, uint32_t mask, uint32_t expect) {
  return c.addr == addr && (c.any_bits || (c.mask == mask && c.expect == expect));
}

// The first entry of `table` that `matches`, or one of all 0. The table is
// looked through by constant indices, so that from constant arguments the
// lookup folds to constants.
template <typename Charge, size_t N, size_t... I>
[[gnu::always_inline]] constexpr Charge first_charge(const Charge (&table)[N], auto matches,
                                                     std::index_sequence<I...>) {
  Charge found{};
  (void)((matches(table[I]) && (found = table[I], true)) || ...);
  return found;
}
template <typename Charge, size_t N>
[[gnu::always_inline]] constexpr Charge first_charge(const Charge (&table)[N], auto matches) {
  return first_charge(table, matches, std::make_index_sequence<N>());
}

// The charges of port::wait(addr, mask, expect, ...): all 0 for a wait not
// listed.
[[gnu::always_inline]] constexpr WaitCharge wait_charge(uint32_t addr, uint32_t mask,
                                                        uint32_t expect) {
  return first_charge(kWaitCharges,
                      [&](const WaitCharge& c) { return charged(c, addr, mask, expect); });
}

// The code between two register accesses that the host build does not run
// as the chip does, charged with the access it comes with: before and after
// a write whose value has `mask` bits `expect`; before a read, and after one
// whose value has them.
struct AccessCharge {
  uint32_t addr = 0;
  bool write = false;
  uint32_t mask = 0, expect = 0;
  uint32_t before = 0;
  uint32_t after = 0;
};

// A report, measured on the image (build/nucleo-l152re/corvane.elf, the
// default run's second report and on) with each bus access of the emulated
// core logged at its time, against the same accesses of the host build:
// from the I2C write's return (its STOP write) to the ADC's start (ADON
// written) the image takes 145 cycles, the host 14 (TIM5_CNT, ADC1_CR2 read
// and write, PRIMASK twice); from the ADC's result (ADC1_DR read) to the
// console's first character (USART2_DR written) 2804, the host 14 (USART2's
// CR1, one TXE poll, DR). The first line also opens the console, whose
// code is not charged here.
inline constexpr AccessCharge kAccessCharges[] = {
    // ADC1_CR2 written with ADON and not SWSTART, the ADC's start: the flag
    // test, read_raw's call and millis() before it.
    {stm32::kAdc1 + stm32::adc::CR2, true, stm32::adc::cr2::ADON | stm32::adc::cr2::SWSTART,
     stm32::adc::cr2::ADON, 145 - 14, 0},
    // ADC1_DR read, the result: the float scaling (two soft-float
    // multiplies, the conversion to int), printf formatting the line (a
    // four-digit reading) into its buffer and _write's path to the first
    // character, after it.
    {stm32::kAdc1 + stm32::adc::DR, false, 0, 0, 0, 2804 - 14},
};

// The charges of an access to `addr`: all 0 for an access not listed.
[[gnu::always_inline]] constexpr AccessCharge access_charge(uint32_t addr, bool write) {
  return first_charge(kAccessCharges,
                      [&](const AccessCharge& c) { return c.addr == addr && c.write == write; });
}

}  // namespace host_costs
