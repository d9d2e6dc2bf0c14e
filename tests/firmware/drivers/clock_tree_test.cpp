#include "drivers/clock_tree.h"

#include <gtest/gtest.h>

#include "regs/stm32l152re.h"
#include "virtual_chip.h"

namespace {

using drivers::ClockSource;
using drivers::ClockTree;

TEST(ClockTree, HseBypassThroughThePllGives24MHz) {
  corvane::test::VirtualChip chip;
  EXPECT_EQ(ClockTree::init_system_clock(), 24'000'000u);
  EXPECT_EQ(ClockTree::sysclk_source(), ClockSource::kPll);
  EXPECT_EQ(chip.rcc.sysclk_hz(), 24'000'000u);
  EXPECT_EQ(chip.clock.cpu_hz(), 24'000'000u);
  EXPECT_EQ(ClockTree::pclk1_hz(), 24'000'000u);
  EXPECT_EQ(ClockTree::apb1_timer_hz(), 24'000'000u);
  EXPECT_TRUE(chip.pwr.range1());
  EXPECT_TRUE(chip.flash.one_wait_state());
}

TEST(ClockTree, FallsBackToHsiThroughThePllAt32MHz) {
  corvane::test::VirtualChip chip;
  chip.rcc.set_hse_present(false);
  EXPECT_EQ(ClockTree::init_system_clock(), 32'000'000u);
  EXPECT_EQ(chip.rcc.sysclk_hz(), 32'000'000u);
  EXPECT_EQ(ClockTree::pclk1_hz(), 32'000'000u);
  // The dead HSE is switched off again.
  EXPECT_EQ(chip.rcc.read(stm32::rcc::CR) & stm32::rcc::cr::HSEON, 0u);
}

TEST(ClockTree, ReadsPrescalersBackFromTheRegisters) {
  corvane::test::VirtualChip chip;
  ClockTree::init_system_clock();
  using namespace stm32::rcc;
  // APB1 /2: PCLK1 halves, the APB1 timers run at twice PCLK1.
  chip.rcc.write(CFGR, chip.rcc.read(CFGR) | (4u << cfgr::PPRE1_SHIFT));
  EXPECT_EQ(ClockTree::pclk1_hz(), 12'000'000u);
  EXPECT_EQ(ClockTree::apb1_timer_hz(), 24'000'000u);
  EXPECT_EQ(ClockTree::pclk2_hz(), 24'000'000u);
}

TEST(ClockTree, WaitsForAVoltageChangeUnderWayBeforeWritingVos) {
  corvane::test::VirtualChip chip;
  using namespace stm32;
  // Range 3 asked for just before (legal at the 2 MHz reset clock): VOSF is
  // still set when the bring-up starts, and VOS must not be written until it
  // clears.
  chip.rcc.write(rcc::APB1ENR, rcc::apb1enr::PWREN);
  chip.pwr.write(pwr::CR, 3u << pwr::cr::VOS_SHIFT);
  ASSERT_NE(chip.pwr.read(pwr::CSR) & pwr::csr::VOSF, 0u);
  EXPECT_EQ(ClockTree::init_system_clock(), 24'000'000u);
  EXPECT_TRUE(chip.pwr.range1());
}

TEST(ClockTree, StaysOnMsiWhenRange1IsNotReached) {
  corvane::test::VirtualChip chip;
  chip.pwr.set_never_settles(true);
  EXPECT_EQ(ClockTree::init_system_clock(), vsoc::Rcc::kMsiHz);
  EXPECT_EQ(ClockTree::sysclk_source(), ClockSource::kMsi);
  EXPECT_EQ(chip.clock.cpu_hz(), vsoc::Rcc::kMsiHz);
  // Nothing of the fast clock was started.
  using namespace stm32;
  EXPECT_EQ(chip.rcc.read(rcc::CR) & (rcc::cr::HSEON | rcc::cr::PLLON), 0u);
  EXPECT_FALSE(chip.flash.one_wait_state());
}

}  // namespace
