#include "vsoc/host_cpu_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

namespace vsoc {
namespace {

// One status register whose bit 0 an event sets, and a counter of reads.
struct FlagDevice : Peripheral {
  uint32_t status = 0;
  int reads = 0;
  uint32_t read(uint32_t) override {
    ++reads;
    return status;
  }
  void write(uint32_t, uint32_t v) override { status = v; }
};

constexpr uint32_t kDev = stm32::kTim3;
constexpr uint32_t kHz = 10'000'000;  // 100 ns per cycle
constexpr HostCpuPort::Costs kCosts{4, 6};

struct HostCpuPortTest : ::testing::Test {
  Clock clock{kHz};
  Nvic nvic;
  SystemControlSpace scs{nvic};
  Bus bus{scs};
  InterruptEntry interrupts{nvic, scs};
  HostCpuPort cpu{clock, bus, interrupts, kCosts};
  FlagDevice dev;
  Event raise{clock.events(), [this] { dev.status = 1; }};
  HostCpuPortTest() { bus.map(kDev, 0x400, dev); }
};

TEST_F(HostCpuPortTest, AccessCostsItsCycles) {
  cpu.read(kDev);
  EXPECT_EQ(clock.now(), kCosts.access_cycles * 100u);
  cpu.write(kDev, 0);
  EXPECT_EQ(clock.now(), 2 * kCosts.access_cycles * 100u);
  cpu.spend(10);
  EXPECT_EQ(clock.now(), (2 * kCosts.access_cycles + 10) * 100u);
}

TEST_F(HostCpuPortTest, CostsFollowTheCycleLength) {
  clock.set_cpu_hz(kHz / 2);  // 200 ns per cycle
  cpu.read(kDev);
  EXPECT_EQ(clock.now(), kCosts.access_cycles * 200u);
  raise.schedule(1 * kS);
  const Ns before = clock.now();
  EXPECT_FALSE(cpu.wait(kDev, 1, 1, 100));
  EXPECT_EQ(clock.now() - before, 100u * kCosts.poll_cycles * 200u);
}

TEST_F(HostCpuPortTest, WaitJumpsToTheEventInsteadOfPolling) {
  raise.schedule(1 * kMs);
  EXPECT_TRUE(cpu.wait(kDev, 1, 1, 1'000'000));
  // Two real reads: the first, and the one whose poll window holds the event.
  EXPECT_EQ(dev.reads, 2);
  EXPECT_GE(clock.now(), 1 * kMs);
  EXPECT_LT(clock.now(), 1 * kMs + kCosts.poll_cycles * 100u);
}

TEST_F(HostCpuPortTest, WaitGivesUpAfterItsPollBound) {
  raise.schedule(1 * kS);
  EXPECT_FALSE(cpu.wait(kDev, 1, 1, 4096));
  EXPECT_EQ(clock.now(), 4096u * kCosts.poll_cycles * 100u);
  EXPECT_EQ(dev.status, 0u);  // the event lies beyond the bound
}

TEST_F(HostCpuPortTest, WaitForAnyBitEndsAtTheFirstOneAndSaysWhich) {
  Event other{clock.events(), [this] { dev.status |= 4; }};
  other.schedule(300 * kUs);
  raise.schedule(1 * kMs);
  // Bit 2 comes first and ends a wait for bits 0 and 2; bit 1 is not asked for.
  EXPECT_EQ(cpu.wait_any(kDev, 5, 1'000'000), 4u);
  EXPECT_GE(clock.now(), 300 * kUs);
  EXPECT_LT(clock.now(), 300 * kUs + kCosts.poll_cycles * 100u);
  // Already set: one read. Never set within the bound: 0, after the bound.
  EXPECT_EQ(cpu.wait_any(kDev, 4, 1), 4u);
  const Ns before = clock.now();
  EXPECT_EQ(cpu.wait_any(kDev, 2, 4096), 0u);
  EXPECT_EQ(clock.now() - before, 4096u * kCosts.poll_cycles * 100u);
}

TEST_F(HostCpuPortTest, WaitForeverWithNothingPendingIsAFault) {
  EXPECT_THROW(cpu.wait(kDev, 1, 1, 0xFFFF'FFFFu), Fault);
}

TEST_F(HostCpuPortTest, UnmappedAccessOrWaitIsABusFault) {
  EXPECT_THROW(cpu.read(0x4000'8000), Fault);
  EXPECT_THROW(cpu.write(0x5000'0000, 1), Fault);
  EXPECT_THROW(cpu.wait(0x4000'8000, 1, 1, 0), Fault);  // even with no poll to make
}

struct InterruptTest : HostCpuPortTest {
  std::vector<Ns> entered;
  int irq = stm32::irqn::kTim5;
  Event line{clock.events(), [this] { nvic.set_line(irq, true); }};
  InterruptTest() {
    cpu.set_interrupt_handler([this](int n) {
      entered.push_back(clock.now());
      EXPECT_EQ(n, irq);
      EXPECT_TRUE(cpu.in_handler());
      EXPECT_EQ(scs.active_exception(), InterruptEntry::kFirstIrqException + irq);
      nvic.set_line(irq, false);
      cpu.write(kDev, 1);  // the handler's own access
    });
    cpu.write(stm32::kNvicIser + 4, 1u << (irq - 32));
  }
};

TEST_F(InterruptTest, TakenAtTheEventTimeInsideAWait) {
  line.schedule(500 * kUs);
  EXPECT_TRUE(cpu.wait(kDev, 1, 1, 0xFFFF'FFFFu));
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0], 500 * kUs + InterruptEntry::kEntryCycles * 100u);
  EXPECT_EQ(interrupts.taken(), 1u);
  EXPECT_FALSE(cpu.in_handler());
  EXPECT_EQ(scs.active_exception(), 0u);
}

TEST_F(InterruptTest, HandlerTimeComesOnTopOfTimePassing) {
  // The event falls inside a span being spent: the handler's entry, its
  // access and its return lengthen the span by their cycles.
  line.schedule(50 * kUs);
  const Ns t0 = clock.now();
  cpu.spend(1000);  // 100 us
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0], 50 * kUs + InterruptEntry::kEntryCycles * 100u);
  const uint32_t handler =
      InterruptEntry::kEntryCycles + kCosts.access_cycles + InterruptEntry::kReturnCycles;
  EXPECT_EQ(clock.now() - t0, (1000u + handler) * 100u);
}

TEST_F(InterruptTest, MaskedUntilRestoredAndNeverReentered) {
  const bool was = cpu.irq_save();
  line.schedule(10 * kUs);
  cpu.spend(1000);  // 100 us with PRIMASK set
  EXPECT_TRUE(entered.empty());
  cpu.irq_restore(was);
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_GE(entered[0], 100 * kUs);
}

TEST_F(InterruptTest, LineStillAssertedAtReturnPendsAgain) {
  int calls = 0;
  cpu.set_interrupt_handler([&](int) {
    if (++calls == 2) nvic.set_line(irq, false);
  });
  nvic.set_line(irq, true);
  cpu.spend(1);
  EXPECT_EQ(calls, 2);
}

TEST_F(InterruptTest, HeldOffUntilReleasedThenTakenAtTheReleaseTime) {
  Event release{clock.events(), [this] { interrupts.hold_interrupts(false); }};
  interrupts.hold_interrupts(true);
  line.schedule(10 * kUs);
  release.schedule(300 * kUs);
  cpu.spend(1000);  // 100 us: pending, not taken
  const bool was = cpu.irq_save();
  cpu.irq_restore(was);  // unmasking does not end the hold
  EXPECT_TRUE(entered.empty());
  EXPECT_TRUE(nvic.pending(irq));
  cpu.spend(10'000);  // on to 1.1 ms
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0], 300 * kUs + InterruptEntry::kEntryCycles * 100u);
}

TEST_F(HostCpuPortTest, StopUnwindsAndPowersOff) {
  clock.stop_at(1 * kMs);
  EXPECT_THROW(cpu.wait(kDev, 1, 1, 0xFFFF'FFFFu), Stopped);
  EXPECT_TRUE(clock.halted());
  const Ns stopped = clock.now();
  dev.status = 5;
  EXPECT_EQ(cpu.read(kDev), 0u);
  cpu.write(kDev, 1);
  cpu.spend(1000);
  EXPECT_EQ(dev.status, 5u);
  EXPECT_EQ(clock.now(), stopped);
}

}  // namespace
}  // namespace vsoc
