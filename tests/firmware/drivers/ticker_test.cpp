#include "mbed/ticker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/clock_tree.h"
#include "drivers/us_ticker.h"
#include "port/irq.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/timer.h"

namespace {

using namespace stm32;
using vsoc::kMs;
using vsoc::kS;
using vsoc::kUs;
using vsoc::Ns;

// What the ticker's handler saw: simulated time and the microsecond count.
struct Call {
  Ns t;
  uint32_t us;
};
std::vector<Call> g_calls;
vsoc::HostCpuPort* g_cpu = nullptr;  // the running test's chip
const vsoc::Clock* g_clock = nullptr;
Ns g_handler_spends = 0;  // CPU time each call takes

void record() {
  g_calls.push_back({g_clock->now(), drivers::UsTicker::read()});
  if (g_handler_spends != 0) g_cpu->spend(vsoc::ns_to_cycles(g_handler_spends, g_clock->cpu_hz()));
}

// 24 MHz (HSE through the PLL) or 32 MHz (HSI through the PLL).
class TickerTest : public ::testing::TestWithParam<bool> {
 protected:
  corvane::test::VirtualChip chip;
  vsoc::Timer tim5{chip.clock, chip.nvic, chip.rcc, irqn::kTim5, true};

  TickerTest() {
    chip.bus.map(kTim5, 0x400, tim5, chip.rcc.apb1_gate(rcc::apb1enr::TIM5EN));
    chip.cpu.set_interrupt_handler([](int irq) {
      if (irq == irqn::kTim5) TIM5_IRQHandler();
    });
    chip.rcc.set_hse_present(GetParam());
    drivers::ClockTree::init_system_clock();
    g_cpu = &chip.cpu;
    g_clock = &chip.clock;
    g_calls.clear();
    g_handler_spends = 0;
  }

  // Main code runs for `d` (in 1 ms slices: interrupt time comes on top of
  // what the main code spends).
  void run_for(Ns d) {
    const Ns end = chip.clock.now() + d;
    while (chip.clock.now() < end) {
      const Ns slice = std::min<Ns>(end - chip.clock.now(), 1 * kMs);
      chip.cpu.spend(vsoc::ns_to_cycles(slice, chip.clock.cpu_hz()) + 1);
    }
  }

  // Every call k falls due exactly k periods after the first; the first one
  // period after `attached_us` (the handler sees it a few us later).
  void expect_on_grid(uint32_t attached_us, uint32_t period_us, size_t calls) {
    ASSERT_EQ(g_calls.size(), calls);
    const uint32_t latency = g_calls[0].us - (attached_us + period_us);
    EXPECT_LE(latency, 3u);
    for (size_t k = 0; k < calls; ++k) {
      EXPECT_EQ(g_calls[k].t - g_calls[0].t, k * period_us * kUs) << "call " << k;
      const uint32_t due = attached_us + static_cast<uint32_t>(k + 1) * period_us;
      EXPECT_EQ(g_calls[k].us, due + latency) << "call " << k;
    }
  }
};

TEST_P(TickerTest, CallsFallDueEveryPeriodAfterAttach) {
  EXPECT_EQ(drivers::ClockTree::sysclk_hz(), GetParam() ? 24'000'000u : 32'000'000u);
  mbed::Ticker t;
  const uint32_t attached = drivers::UsTicker::read();
  t.attach(&record, 0.1f);
  run_for(1 * kS + 50 * kMs);
  expect_on_grid(attached, 100'000, 10);
}

TEST_P(TickerTest, SecondsAreTruncatedToWholeMicrosecondsInSinglePrecision) {
  const struct {
    float seconds;
    uint32_t us;
  } cases[] = {{0.1f, 100'000}, {1.1f, 1'100'000}, {0.0123456f, 12'345}, {0.0099999f, 9'999}};
  for (const auto& c : cases) {
    g_calls.clear();
    mbed::Ticker t;
    t.attach(&record, c.seconds);
    run_for(2 * c.us * kUs + c.us * kUs / 2);
    ASSERT_EQ(g_calls.size(), 2u) << c.seconds;
    EXPECT_EQ(g_calls[1].t - g_calls[0].t, c.us * kUs) << c.seconds;
  }
}

// A handler that runs 30 ms does not push the later calls back.
TEST_P(TickerTest, DriftFreeOverManyCallsWhateverTheHandlerTakes) {
  g_handler_spends = 30 * kMs;
  mbed::Ticker t;
  const uint32_t attached = drivers::UsTicker::read();
  t.attach_us(&record, 100'000);
  run_for(300 * kS + 50 * kMs);
  expect_on_grid(attached, 100'000, 3000);
}

TEST_P(TickerTest, RunsOnAcrossTheCounterWrap) {
  mbed::Ticker t;
  port::write(kTim5 + tim::CNT, 0xFFFF'FFFFu - 250'000);
  const uint32_t attached = drivers::UsTicker::read();
  t.attach_us(&record, 100'000);
  run_for(1 * kS + 50 * kMs);
  expect_on_grid(attached, 100'000, 10);
  EXPECT_GT(g_calls[1].us, 0xFFF0'0000u);
  EXPECT_LT(g_calls[2].us, 100'000u);  // wrapped
}

// Interrupts masked for 350 ms: the three calls that fell due run back to
// back once unmasked, each a period on; the fourth is on time again.
TEST_P(TickerTest, MissedCallsRunBackToBack) {
  mbed::Ticker t;
  const Ns start = chip.clock.now();
  t.attach_us(&record, 100'000);
  const bool was = chip.cpu.irq_save();
  chip.cpu.spend(vsoc::ns_to_cycles(350 * kMs, chip.clock.cpu_hz()));
  EXPECT_TRUE(g_calls.empty());
  chip.cpu.irq_restore(was);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_LT(g_calls[2].t - g_calls[0].t, 50 * kUs);
  run_for(100 * kMs);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_GE(g_calls[3].t, start + 400 * kMs);
  EXPECT_LT(g_calls[3].t, start + 400 * kMs + 5 * kUs);
}

TEST_P(TickerTest, DetachAndDestructionStopTheCalls) {
  {
    mbed::Ticker t;
    t.attach_us(&record, 10'000);
    run_for(35 * kMs);
    EXPECT_EQ(g_calls.size(), 3u);
    t.detach();
    run_for(50 * kMs);
    EXPECT_EQ(g_calls.size(), 3u);
    t.attach_us(&record, 10'000);  // again, from now
    run_for(25 * kMs);
    EXPECT_EQ(g_calls.size(), 5u);
  }
  run_for(50 * kMs);
  EXPECT_EQ(g_calls.size(), 5u);
  EXPECT_TRUE(drivers::TickerQueue::empty());
  EXPECT_EQ(tim5.read(tim::DIER), 0u);  // the last dispatch found nothing to arm
}

// Two tickers share the compare: each keeps its own grid (give or take the
// other's handler when both fall due together).
TEST_P(TickerTest, TickersInterleave) {
  static std::vector<Ns> fast;
  fast.clear();
  mbed::Ticker slow_ticker, fast_ticker;
  slow_ticker.attach_us(&record, 100'000);
  fast_ticker.attach_us([] { fast.push_back(g_clock->now()); }, 30'000);
  run_for(1 * kS + 10 * kMs);
  ASSERT_EQ(g_calls.size(), 10u);
  ASSERT_EQ(fast.size(), 33u);
  for (size_t k = 1; k < fast.size(); ++k) {
    const Ns due = fast[0] + k * 30 * kMs;
    EXPECT_GE(fast[k], due - 10 * kUs) << "fast call " << k;
    EXPECT_LE(fast[k], due + 10 * kUs) << "fast call " << k;
  }
  for (size_t k = 1; k < g_calls.size(); ++k) {
    const Ns due = g_calls[0].t + k * 100 * kMs;
    EXPECT_GE(g_calls[k].t, due - 10 * kUs) << "slow call " << k;
    EXPECT_LE(g_calls[k].t, due + 10 * kUs) << "slow call " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, TickerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "At24MHz" : "At32MHz"; });

}  // namespace
