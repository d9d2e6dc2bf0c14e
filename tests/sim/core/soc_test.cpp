#include "vsoc/soc.h"

#include <gtest/gtest.h>

#include <vector>

#include "regs/stm32l152re.h"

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

struct SocTest : ::testing::Test {
  Soc soc{kHz};
  FlagDevice dev;
  Event raise{soc.events(), [this] { dev.status = 1; }};
  SocTest() { soc.map(kDev, 0x400, dev); }
};

TEST_F(SocTest, AccessCostsCpuCycles) {
  soc.cpu_read(kDev);
  EXPECT_EQ(soc.now(), Soc::kAccessCycles * 100u);
  soc.cpu_write(kDev, 0);
  EXPECT_EQ(soc.now(), 2 * Soc::kAccessCycles * 100u);
}

TEST_F(SocTest, CpuTimeRunsOnForHoursWithSubNanosecondCycles) {
  Soc soc24{24'000'000};                                                     // 41.67 ns per cycle
  for (int k = 0; k < 3; ++k) soc24.cpu_spend(uint64_t{24'000'000} * 3600);  // three hours
  // The 32-bit fraction of a cycle's length leaves well under a microsecond over hours.
  EXPECT_NEAR(static_cast<double>(soc24.now()), 3.0 * 3600 * kS, 1000.0);
}

TEST_F(SocTest, WaitJumpsToTheEventInsteadOfPolling) {
  raise.schedule(1 * kMs);
  EXPECT_TRUE(soc.cpu_wait(kDev, 1, 1, 1'000'000));
  // Two real reads: the first, and the one whose poll window holds the event.
  EXPECT_EQ(dev.reads, 2);
  EXPECT_GE(soc.now(), 1 * kMs);
  EXPECT_LT(soc.now(), 1 * kMs + Soc::kPollCycles * 100u);
}

TEST_F(SocTest, WaitGivesUpAfterItsPollBound) {
  raise.schedule(1 * kS);
  EXPECT_FALSE(soc.cpu_wait(kDev, 1, 1, 4096));
  EXPECT_EQ(soc.now(), 4096u * Soc::kPollCycles * 100u);
  EXPECT_EQ(dev.status, 0u);  // the event lies beyond the bound
}

TEST_F(SocTest, WaitForAnyBitEndsAtTheFirstOneAndSaysWhich) {
  Event other{soc.events(), [this] { dev.status |= 4; }};
  other.schedule(300 * kUs);
  raise.schedule(1 * kMs);
  // Bit 2 comes first and ends a wait for bits 0 and 2; bit 1 is not asked for.
  EXPECT_EQ(soc.cpu_wait_any(kDev, 5, 1'000'000), 4u);
  EXPECT_GE(soc.now(), 300 * kUs);
  EXPECT_LT(soc.now(), 300 * kUs + Soc::kPollCycles * 100u);
  // Already set: one read. Never set within the bound: 0, after the bound.
  EXPECT_EQ(soc.cpu_wait_any(kDev, 4, 1), 4u);
  const Ns before = soc.now();
  EXPECT_EQ(soc.cpu_wait_any(kDev, 2, 4096), 0u);
  EXPECT_EQ(soc.now() - before, 4096u * Soc::kPollCycles * 100u);
}

TEST_F(SocTest, WaitForeverWithNothingPendingIsAFault) {
  EXPECT_THROW(soc.cpu_wait(kDev, 1, 1, 0xFFFF'FFFFu), Fault);
}

TEST_F(SocTest, UnmappedAccessIsABusFault) {
  EXPECT_THROW(soc.cpu_read(0x4000'8000), Fault);
  EXPECT_THROW(soc.cpu_write(0x5000'0000, 1), Fault);
}

TEST_F(SocTest, ClosedClockGateReadsZeroAndDropsWrites) {
  uint32_t enr = 0;
  FlagDevice gated;
  soc.map(stm32::kTim5, 0x400, gated, ClockGate{&enr, 1});
  gated.status = 7;
  EXPECT_EQ(soc.cpu_read(stm32::kTim5), 0u);
  soc.cpu_write(stm32::kTim5, 3);
  EXPECT_EQ(gated.status, 7u);
  enr = 1;
  EXPECT_EQ(soc.cpu_read(stm32::kTim5), 7u);
}

struct InterruptTest : SocTest {
  std::vector<Ns> entered;
  int irq = stm32::irqn::kTim5;
  Event line{soc.events(), [this] { soc.set_irq_line(irq, true); }};
  InterruptTest() {
    soc.set_interrupt_handler([this](int n) {
      entered.push_back(soc.now());
      EXPECT_EQ(n, irq);
      soc.set_irq_line(irq, false);
      soc.cpu_write(kDev, 1);  // the handler's own access
    });
    soc.cpu_write(stm32::kNvicIser + 4, 1u << (irq - 32));
  }
};

TEST_F(InterruptTest, TakenAtTheEventTimeInsideAWait) {
  line.schedule(500 * kUs);
  EXPECT_TRUE(soc.cpu_wait(kDev, 1, 1, 0xFFFF'FFFFu));
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0], 500 * kUs + Soc::kExceptionEntryCycles * 100u);
}

TEST_F(InterruptTest, MaskedUntilRestoredAndNeverReentered) {
  const bool was = soc.irq_save();
  line.schedule(10 * kUs);
  soc.cpu_spend(1000);  // 100 us with PRIMASK set
  EXPECT_TRUE(entered.empty());
  soc.irq_restore(was);
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_GE(entered[0], 100 * kUs);
}

TEST_F(InterruptTest, LineStillAssertedAtReturnPendsAgain) {
  int calls = 0;
  soc.set_interrupt_handler([&](int) {
    if (++calls == 2) soc.set_irq_line(irq, false);
  });
  soc.set_irq_line(irq, true);
  soc.cpu_spend(1);
  EXPECT_EQ(calls, 2);
}

TEST_F(InterruptTest, HeldOffUntilReleasedThenTakenAtTheReleaseTime) {
  Event release{soc.events(), [this] { soc.hold_interrupts(false); }};
  soc.hold_interrupts(true);
  line.schedule(10 * kUs);
  release.schedule(300 * kUs);
  soc.cpu_spend(1000);  // 100 us: pending, not taken
  const bool was = soc.irq_save();
  soc.irq_restore(was);  // unmasking does not end the hold
  EXPECT_TRUE(entered.empty());
  EXPECT_TRUE(soc.nvic().pending(irq));
  soc.cpu_spend(10'000);  // on to 1.1 ms
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0], 300 * kUs + Soc::kExceptionEntryCycles * 100u);
}

TEST_F(SocTest, StopUnwindsAndPowersOff) {
  soc.stop_at(1 * kMs);
  EXPECT_THROW(soc.cpu_wait(kDev, 1, 1, 0xFFFF'FFFFu), Stopped);
  EXPECT_TRUE(soc.halted());
  EXPECT_EQ(soc.cpu_read(kDev), 0u);
}

}  // namespace
}  // namespace vsoc
