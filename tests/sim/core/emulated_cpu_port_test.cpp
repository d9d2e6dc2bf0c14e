#include "vsoc/emulated_cpu_port.h"

#include <gtest/gtest.h>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

namespace vsoc {
namespace {

struct Register : Peripheral {
  uint32_t value = 0;
  uint32_t read(uint32_t) override { return value; }
  void write(uint32_t, uint32_t v) override { value = v; }
};

constexpr int kIrq = stm32::irqn::kTim3;
constexpr int kThread = InterruptEntry::kThreadPriority;

struct EmulatedCpuPortTest : ::testing::Test {
  Clock clock{10'000'000};
  Nvic nvic;
  SystemControlSpace scs{nvic};
  Bus bus{scs};
  InterruptEntry interrupts{nvic, scs};
  EmulatedCpuPort cpu{clock, bus, interrupts};
  Register reg;
  Event raise{clock.events(), [this] { nvic.set_line(kIrq, true); }};
  EmulatedCpuPortTest() {
    bus.map(stm32::kTim5, 0x400, reg);
    nvic.write(0, 1u << kIrq);  // ISER0
    raise.schedule(100);
  }
};

TEST_F(EmulatedCpuPortTest, AccessesAreUntimedAndInterruptsWaitForTheCpu) {
  cpu.write(stm32::kTim5, 3);
  EXPECT_EQ(cpu.read(stm32::kTim5), 3u);
  EXPECT_EQ(cpu.now(), 0u);
  cpu.spend(10);  // past the event: the IRQ is pending, not taken
  EXPECT_EQ(cpu.now(), 1000u);
  EXPECT_TRUE(nvic.pending(kIrq));
  EXPECT_EQ(interrupts.taken(), 0u);
  ASSERT_TRUE(cpu.interrupt_due(kThread));
  EXPECT_FALSE(cpu.interrupt_due(0));  // nothing preempts priority 0
  EXPECT_EQ(cpu.enter_interrupt(kThread), kIrq);
  EXPECT_TRUE(nvic.active(kIrq));
  EXPECT_EQ(scs.active_exception(), InterruptEntry::kFirstIrqException + kIrq);
  EXPECT_EQ(interrupts.taken(), 1u);
  nvic.set_line(kIrq, false);
  cpu.leave_interrupt(kIrq, 0);
  EXPECT_FALSE(nvic.active(kIrq));
  EXPECT_EQ(scs.active_exception(), 0u);
  EXPECT_FALSE(cpu.interrupt_due(kThread));
}

TEST_F(EmulatedCpuPortTest, PrimaskAndHoldsKeepInterruptsPending) {
  cpu.spend(10);
  cpu.set_primask(true);
  EXPECT_FALSE(cpu.interrupt_due(kThread));
  EXPECT_EQ(cpu.enter_interrupt(kThread), -1);
  cpu.set_primask(false);
  interrupts.hold_interrupts(true);
  EXPECT_FALSE(cpu.interrupt_due(kThread));
  EXPECT_EQ(cpu.enter_interrupt(kThread), -1);
  interrupts.hold_interrupts(false);
  EXPECT_EQ(cpu.enter_interrupt(kThread), kIrq);
}

TEST_F(EmulatedCpuPortTest, HaltedItPassesNoTimeAndTheBusIsOff) {
  clock.stop_at(500);
  EXPECT_THROW(cpu.spend(10), Stopped);
  reg.value = 7;
  EXPECT_EQ(cpu.read(stm32::kTim5), 0u);
  cpu.write(stm32::kTim5, 1);
  EXPECT_EQ(reg.value, 7u);
  cpu.spend(10);
  EXPECT_EQ(cpu.now(), 500u);
  EXPECT_FALSE(cpu.interrupt_due(kThread));
  EXPECT_EQ(cpu.enter_interrupt(kThread), -1);
}

}  // namespace
}  // namespace vsoc
