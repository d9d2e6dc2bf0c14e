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
  EXPECT_EQ(chip.soc.cpu_hz(), 24'000'000u);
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

TEST(ClockTree, RaisingTheClockWithoutRange1IsCaughtByTheModel) {
  corvane::test::VirtualChip chip;
  using namespace stm32::rcc;
  // Straight to a 32 MHz PLL with no wait state and voltage range 2.
  chip.rcc.write(CR, chip.rcc.read(CR) | cr::HSION);
  chip.soc.cpu_spend(1000);
  chip.rcc.write(CFGR,
                 (cfgr::kPllMulX6 << cfgr::PLLMUL_SHIFT) | (cfgr::kPllDiv3 << cfgr::PLLDIV_SHIFT));
  chip.rcc.write(CR, chip.rcc.read(CR) | cr::PLLON);
  chip.soc.cpu_spend(10000);
  chip.rcc.write(CFGR, chip.rcc.read(CFGR) | cfgr::kSrcPll);
  EXPECT_THROW(chip.soc.cpu_spend(100), vsoc::Fault);
}

}  // namespace
