#include "mbed/pwm_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "drivers/clock_tree.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/timer.h"

namespace {

using namespace stm32;
using vsoc::kMs;
using vsoc::kUs;
using vsoc::Ns;

constexpr Ns kPeriod = 20 * kMs;

struct Waveform : vsoc::TimerOutput {
  struct Period {
    Ns start, period, high;
  };
  std::vector<std::pair<Ns, bool>> levels;
  std::vector<Period> periods;
  void on_level(Ns t, bool high) override { levels.emplace_back(t, high); }
  void on_period(Ns start, Ns period, Ns high) override {
    periods.push_back({start, period, high});
  }
};

class PwmOutTest : public ::testing::TestWithParam<bool> {
 protected:
  corvane::test::VirtualChip chip;
  vsoc::Timer tim3{chip.clock, chip.nvic, chip.rcc, irqn::kTim3, false};
  Waveform d12;

  PwmOutTest() {
    chip.bus.map(kTim3, 0x400, tim3, chip.rcc.apb1_gate(rcc::apb1enr::TIM3EN));
    tim3.attach_output(1, &d12);
    chip.rcc.set_hse_present(GetParam());
    drivers::ClockTree::init_system_clock();
  }

  void run_for(Ns d) {
    const Ns end = chip.clock.now() + d;
    while (chip.clock.now() < end)
      chip.cpu.spend(vsoc::ns_to_cycles(end - chip.clock.now(), chip.clock.cpu_hz()) + 1);
  }
  // Runs on to the next point `at` into a period.
  void run_into_period(Ns at) {
    Ns target = d12.periods.back().start + at;
    while (target <= chip.clock.now()) target += kPeriod;
    run_for(target - chip.clock.now());
  }
};

TEST_P(PwmOutTest, StartsLowOnPa6WithA20msPeriod) {
  mbed::PwmOut pwm(PA_6);
  EXPECT_TRUE(chip.gpioa.routes(6, gpio::kAfTim3));
  EXPECT_FALSE(chip.gpioa.open_drain(6));
  EXPECT_EQ(tim3.read(tim::PSC), GetParam() ? 23u : 31u);  // 1 us counts at 24 or 32 MHz
  EXPECT_EQ(tim3.read(tim::ARR), 19'999u);
  EXPECT_EQ(tim3.read(tim::CCMR1), (tim::ccmr::kOcPwm1 << tim::ccmr::OCM_SHIFT) | tim::ccmr::OCPE);
  EXPECT_EQ(tim3.read(tim::CCER), tim::ccer::CC1E);
  EXPECT_EQ(tim3.read(tim::CR1), tim::cr1::ARPE | tim::cr1::CEN);
  run_for(3 * kPeriod - 1 * kMs);
  ASSERT_EQ(d12.periods.size(), 3u);
  for (const auto& p : d12.periods) {
    EXPECT_EQ(p.period, kPeriod);
    EXPECT_EQ(p.high, 0u);
  }
  // Low from the moment the output is enabled, just before the counter starts.
  ASSERT_EQ(d12.levels.size(), 1u);
  EXPECT_FALSE(d12.levels[0].second);
  EXPECT_LE(d12.levels[0].first, d12.periods[0].start);
  EXPECT_EQ(pwm.read(), 0.0f);
}

// Table codes s / 4096.0f: high time floor(625 s / 128) us; out-of-range
// values clamp.
TEST_P(PwmOutTest, WriteSetsTheHighTimeOfTheNextPeriod) {
  mbed::PwmOut pwm(PA_6);
  const struct {
    float value;
    uint32_t high_us;
  } cases[] = {{0 / 4096.0f, 0},
               {1 / 4096.0f, 4},
               {38 / 4096.0f, 185},
               {2047 / 4096.0f, 9'995},
               {2048 / 4096.0f, 10'000},
               {4095 / 4096.0f, 19'995},
               {-0.5f, 0},
               {1.0f, 20'000},
               {1.5f, 20'000},
               {std::nanf(""), 0}};
  for (const auto& c : cases) {
    run_into_period(5 * kMs);
    pwm.write(c.value);
    EXPECT_EQ(tim3.read(tim::CCR1), c.high_us) << c.value;
    EXPECT_FLOAT_EQ(pwm.read(), c.high_us / 20000.0f) << c.value;
    run_for(kPeriod);
    EXPECT_EQ(d12.periods.back().high, c.high_us * kUs) << c.value;
    EXPECT_EQ(d12.periods.back().period, kPeriod);
  }
}

// 15 ms lowered to 5 ms, 10 ms into a period: the running period still ends
// its high time at 15 ms, the next one at 5 ms; the 20 ms grid never moves.
TEST_P(PwmOutTest, AWriteNeverCutsOrRestartsTheRunningPeriod) {
  mbed::PwmOut pwm(PA_6);
  pwm.write(0.75f);
  run_for(kPeriod + 1 * kMs);
  const Ns p = d12.periods.back().start;
  run_into_period(10 * kMs);
  pwm.write(0.25f);
  run_for(2 * kPeriod);
  const std::vector<std::pair<Ns, bool>> tail(d12.levels.end() - 5, d12.levels.end());
  const std::vector<std::pair<Ns, bool>> expected = {{p + 15 * kMs, false},
                                                     {p + kPeriod, true},
                                                     {p + kPeriod + 5 * kMs, false},
                                                     {p + 2 * kPeriod, true},
                                                     {p + 2 * kPeriod + 5 * kMs, false}};
  EXPECT_EQ(tail, expected);
  const Ns first = d12.periods.front().start;
  for (const auto& q : d12.periods) EXPECT_EQ((q.start - first) % kPeriod, 0u);
}

TEST_P(PwmOutTest, PulseWidthAndPeriodInMicroseconds) {
  mbed::PwmOut pwm(PA_6);
  pwm.pulsewidth_us(1500);
  run_for(kPeriod);
  EXPECT_EQ(d12.periods.back().high, 1500 * kUs);
  pwm.period_us(10'000);
  run_for(kPeriod);
  EXPECT_EQ(d12.periods.back().period, 10 * kMs);
  EXPECT_EQ(d12.periods.back().high, 1500 * kUs);
  EXPECT_FLOAT_EQ(pwm.read(), 0.15f);
  pwm.pulsewidth_us(50'000);  // cut to the period
  run_for(kPeriod);
  EXPECT_EQ(d12.periods.back().high, 10 * kMs);
}

TEST_P(PwmOutTest, OtherPinsHaveNoTimer) {
  mbed::PwmOut pwm(PA_0);
  pwm.write(0.5f);
  EXPECT_EQ(chip.rcc.read(rcc::APB1ENR) & rcc::apb1enr::TIM3EN, 0u);
  EXPECT_FALSE(tim3.counting());
}

INSTANTIATE_TEST_SUITE_P(Clocks, PwmOutTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "At24MHz" : "At32MHz"; });

}  // namespace
