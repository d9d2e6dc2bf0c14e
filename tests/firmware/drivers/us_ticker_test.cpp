#include "drivers/us_ticker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/clock_tree.h"
#include "drivers/ticker_queue.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/timer.h"

namespace {

using drivers::TickerEvent;
using drivers::TickerQueue;
using drivers::UsTicker;
using namespace stm32;
using vsoc::kMs;
using vsoc::kS;
using vsoc::kUs;
using vsoc::Ns;

// Queued events that log which of them ran and when.
struct Fired {
  int id;
  uint32_t due_us;
  uint32_t seen_us;
};
std::vector<Fired> g_fired;

struct LoggedEvent : TickerEvent {
  int id;
  explicit LoggedEvent(int n) : TickerEvent(&LoggedEvent::run), id(n) {}
  static void run(TickerEvent& e) {
    g_fired.push_back({static_cast<LoggedEvent&>(e).id, e.due_us, UsTicker::read()});
  }
};

class UsTickerTest : public ::testing::TestWithParam<bool> {
 protected:
  corvane::test::VirtualChip chip;
  vsoc::Timer tim5{chip.clock, chip.nvic, chip.rcc, irqn::kTim5, true};

  UsTickerTest() {
    chip.bus.map(kTim5, 0x400, tim5, chip.rcc.apb1_gate(rcc::apb1enr::TIM5EN));
    chip.cpu.set_interrupt_handler([](int irq) {
      if (irq == irqn::kTim5) TIM5_IRQHandler();
    });
    chip.rcc.set_hse_present(GetParam());
    drivers::ClockTree::init_system_clock();
    g_fired.clear();
  }

  void run_for(Ns d) {
    const Ns end = chip.clock.now() + d;
    while (chip.clock.now() < end) {
      const Ns slice = std::min<Ns>(end - chip.clock.now(), 1 * kMs);
      chip.cpu.spend(vsoc::ns_to_cycles(slice, chip.clock.cpu_hz()) + 1);
    }
  }
};

TEST_P(UsTickerTest, InitRunsTim5AtOneMegahertzAsTheTopPriorityIrq) {
  UsTicker::init();
  const uint32_t psc = GetParam() ? 23 : 31;  // 24 or 32 MHz / 1 MHz - 1
  EXPECT_EQ(tim5.read(tim::PSC), psc);
  EXPECT_EQ(tim5.read(tim::ARR), 0xFFFF'FFFFu);
  EXPECT_TRUE(tim5.counting());
  EXPECT_EQ(tim5.read(tim::SR), 0u);
  EXPECT_TRUE(chip.nvic.enabled(UsTicker::kIrq));
  EXPECT_EQ(chip.nvic.priority(UsTicker::kIrq), 0);

  const Ns t0 = chip.clock.now();
  const uint32_t c0 = UsTicker::read();
  run_for(1 * kS);
  const Ns t1 = chip.clock.now();
  const uint32_t c1 = UsTicker::read();
  const int64_t expected = static_cast<int64_t>((t1 - t0) / kUs);
  EXPECT_NEAR(static_cast<int64_t>(c1 - c0), expected, 1);
}

TEST_P(UsTickerTest, InitAgainLeavesTheCounterRunning) {
  UsTicker::init();
  run_for(5 * kMs);
  UsTicker::init();
  EXPECT_GE(UsTicker::read(), 5000u);
}

TEST_P(UsTickerTest, ReadStartsTheCounterWhenNobodyDidYet) {
  EXPECT_FALSE(tim5.counting());
  const uint32_t first = UsTicker::read();
  EXPECT_TRUE(tim5.counting());
  EXPECT_LE(first, 1u);
  run_for(2 * kMs);
  EXPECT_NEAR(static_cast<double>(UsTicker::read()), 2000.0, 2.0);
}

// read_ms follows the counter through its wrap, where us / 1000 would jump
// back to 0.
TEST_P(UsTickerTest, MillisecondsRunOnAcrossTheCounterWrap) {
  UsTicker::init();
  port::write(kTim5 + tim::CNT, 0xFFFF'FFFFu - 1500);
  const uint32_t ms0 = UsTicker::read_ms();
  const uint32_t us0 = UsTicker::read();
  run_for(3 * kMs);
  EXPECT_LT(UsTicker::read(), us0);  // wrapped
  EXPECT_NEAR(static_cast<double>(UsTicker::read_ms() - ms0), 3.0, 1.0);
  for (int k = 0; k < 100; ++k) {
    run_for(100 * kMs);
    UsTicker::read_ms();
  }
  EXPECT_NEAR(static_cast<double>(UsTicker::read_ms() - ms0), 10'003.0, 1.0);
}

// The queue orders by due time across the 2^32 us wrap, equal due times in
// the order queued, and each event runs at its due count.
TEST_P(UsTickerTest, QueueRunsEventsInDueOrderAcrossTheWrap) {
  UsTicker::init();
  port::write(kTim5 + tim::CNT, 0xFFFF'FF00u);
  const uint32_t base = UsTicker::read();
  LoggedEvent a{1}, b{2}, c{3}, d{4}, gone{5};
  TickerQueue::insert(a, base + 900);  // past the wrap
  TickerQueue::insert(b, base + 100);
  TickerQueue::insert(gone, base + 50);
  TickerQueue::insert(c, base + 300);
  TickerQueue::insert(d, base + 300);
  TickerQueue::remove(gone);
  run_for(2 * kMs);
  ASSERT_EQ(g_fired.size(), 4u);
  const int order[] = {2, 3, 4, 1};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(g_fired[k].id, order[k]);
    EXPECT_LE(g_fired[k].seen_us - g_fired[k].due_us, 3u) << "event " << g_fired[k].id;
  }
  EXPECT_LT(g_fired[3].seen_us, 1000u);
  EXPECT_TRUE(TickerQueue::empty());
  EXPECT_EQ(tim5.read(tim::DIER), 0u);
  EXPECT_EQ(tim5.read(tim::SR) & tim::sr::CC1IF, 0u);
}

// Due times at or just past the counter, which pass while the compare is
// being armed: none is lost and each runs once.
TEST_P(UsTickerTest, DueTimesPassingWhileArmingAreNotMissed) {
  UsTicker::init();
  run_for(1 * kMs);
  for (int32_t offset : {-5, 0, 1, 2, 3}) {
    g_fired.clear();
    LoggedEvent e{offset};
    TickerQueue::insert(e, UsTicker::read() + static_cast<uint32_t>(offset));
    run_for(20 * kUs);
    ASSERT_EQ(g_fired.size(), 1u) << "offset " << offset;
    EXPECT_GE(static_cast<int32_t>(g_fired[0].seen_us - g_fired[0].due_us), 0);
    run_for(100 * kUs);
    EXPECT_EQ(g_fired.size(), 1u);
  }
}

TEST_P(UsTickerTest, SetInterruptPendsATimestampAlreadyPast) {
  UsTicker::init();
  run_for(1 * kMs);
  LoggedEvent e{1};
  TickerQueue::insert(e, UsTicker::read() + 1'000'000);
  const uint64_t taken = chip.interrupts.taken();
  UsTicker::set_interrupt(UsTicker::read() - 10);
  EXPECT_EQ(chip.interrupts.taken(), taken + 1);  // pended, taken at once
  EXPECT_TRUE(g_fired.empty());                   // nothing was due yet
  EXPECT_EQ(tim5.read(tim::CCR1), e.due_us);      // dispatch armed the head again
  UsTicker::disable_interrupt();
  EXPECT_EQ(tim5.read(tim::DIER), 0u);
  TickerQueue::remove(e);
}

INSTANTIATE_TEST_SUITE_P(Clocks, UsTickerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "At24MHz" : "At32MHz"; });

}  // namespace
