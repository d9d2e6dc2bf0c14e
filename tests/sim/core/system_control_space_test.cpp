// The core's System Control Space against the ARMv7-M and Cortex-M3
// manuals: reset values, write masks and keys, and refusals of what the
// virtual core does not model.
#include "vsoc/system_control_space.h"

#include <gtest/gtest.h>

#include "vsoc/fault.h"

namespace vsoc {
namespace {

// Offsets from 0xE000E000.
constexpr uint32_t kSysTickCtrl = 0x010, kIser = 0x100, kIpr = 0x400, kCpuid = 0xD00, kIcsr = 0xD04,
                   kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14, kShpr2 = 0xD1C,
                   kCfsr = 0xD28, kDhcsr = 0xDF0, kStir = 0xF00;

struct ScsTest : ::testing::Test {
  Nvic nvic;
  SystemControlSpace scs{nvic};
};

TEST_F(ScsTest, ResetValuesAreTheCortexM3s) {
  EXPECT_EQ(scs.read(kCpuid), 0x412F'C231u);  // ARM, r2p1, Cortex-M3
  EXPECT_EQ(scs.read(kVtor), 0u);
  EXPECT_EQ(scs.read(kAircr), 0xFA05'0000u);  // VECTKEYSTAT
  EXPECT_EQ(scs.read(kCcr), 0x200u);          // STKALIGN
  EXPECT_TRUE(scs.stack_align_8());
  EXPECT_EQ(scs.read(kIcsr), 0u);
  EXPECT_EQ(scs.read(kCfsr), 0u);
  EXPECT_EQ(scs.read(kDhcsr), 0u);  // no debugger
  EXPECT_EQ(scs.read(0x004), 1u);   // ICTR: 57 interrupt lines, two words of NVIC bits
}

TEST_F(ScsTest, RegistersKeepOnlyTheirImplementedBits) {
  scs.write(kVtor, 0xFFFF'FFFF);
  EXPECT_EQ(scs.read(kVtor), 0x3FFF'FF80u);  // TBLOFF, 128-byte aligned
  EXPECT_EQ(scs.vtor(), 0x3FFF'FF80u);
  scs.write(kShpr2, 0xFFFF'FFFF);
  EXPECT_EQ(scs.read(kShpr2), 0xF000'0000u);  // SVCall's four priority bits
  // AIRCR ignores a write without its key.
  scs.write(kAircr, 0x0000'0300);
  EXPECT_EQ(scs.read(kAircr), 0xFA05'0000u);
  scs.write(kAircr, 0x05FA'0300);
  EXPECT_EQ(scs.read(kAircr), 0xFA05'0300u);
}

TEST_F(ScsTest, TheNvicAndStirAreInTheSpace) {
  scs.write(kIser + 4, 1u << (46 - 32));  // TIM5
  scs.write(kIpr + 44, 0x0040'0000);      // IRQ 46's priority byte
  EXPECT_TRUE(nvic.enabled(46));
  EXPECT_EQ(nvic.priority(46), 0x40);
  scs.write(kStir, 46);
  EXPECT_TRUE(nvic.pending(46));
  // ICSR: the pending exception (16 + 46) and ISRPENDING.
  EXPECT_EQ(scs.read(kIcsr), (62u << 12) | (1u << 22));
  scs.set_active_exception(62);
  EXPECT_EQ(scs.read(kIcsr) & 0x1FF, 62u);
}

TEST_F(ScsTest, WhatTheVirtualCoreDoesNotModelIsRefused) {
  struct Case {
    uint32_t offset, value;
  };
  const Case refused[] = {
      {kSysTickCtrl, 1},      // SysTick enabled
      {kIcsr, 1u << 28},      // PendSV set pending
      {kAircr, 0x05FA'0004},  // SYSRESETREQ
      {kAircr, 0x05FA'0400},  // PRIGROUP 4: subpriorities
      {kScr, 1u << 1},        // SLEEPONEXIT
      {kCcr, 0x210},          // DIV_0_TRP
      {0xD88, 0},             // CPACR: no FPU on a Cortex-M3
      {0x500, 0},             // reserved
  };
  for (const Case& c : refused)
    EXPECT_THROW(scs.write(c.offset, c.value), Fault) << std::hex << c.offset;
  EXPECT_THROW(scs.read(0x500), Fault);
  EXPECT_THROW(scs.read(0xD88), Fault);
}

}  // namespace
}  // namespace vsoc
