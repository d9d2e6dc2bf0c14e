#include "board/pwm_probe.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_costs/cpu_costs.h"
#include "regs/stm32l152re.h"
#include "vsoc/host_cpu_port.h"
#include "vsoc/stm32l152re.h"

namespace board {
namespace {

using namespace stm32;
using vsoc::kMs;
using vsoc::kUs;

struct Report {
  Ns t, high, period;
  bool operator==(const Report&) const = default;
};

struct Level {
  Ns t;
  bool high;
};

struct Log : vsoc::Observer {
  std::vector<Report> pwm_reports;
  std::vector<Level> d12;  // PA6's levels as told
  Log() : Observer(kPins) {}
  void pwm(Ns t, Ns high_ns, Ns period_ns) override {
    pwm_reports.push_back({t, high_ns, period_ns});
  }
  void pin_level(Ns t, vsoc::Pin pin, bool high) override {
    EXPECT_EQ(pin, (vsoc::Pin{0, 6}));
    d12.push_back({t, high});
  }
};

// TIM3 on MSI straight from reset, PSC 4095: a count is 4096 cycles of
// 2.097152 MHz, 1.953125 ms exactly. ARR 9: 10 counts a period.
struct PwmProbeTest : ::testing::Test {
  static constexpr Ns kCount = 1'953'125;
  static constexpr Ns kPeriod = 10 * kCount;
  vsoc::Stm32l152re chip;
  vsoc::HostCpuPort cpu{chip.clock, chip.bus, chip.interrupts, host_costs::kCpu};
  Log log;
  PwmProbe probe{chip.gpioa, chip.tim3, log};

  PwmProbeTest() {
    chip.rcc.write(rcc::APB1ENR, rcc::apb1enr::TIM3EN);
    chip.tim3.write(tim::PSC, 4095);
    chip.tim3.write(tim::ARR, 9);
    chip.tim3.write(tim::CCMR1, (tim::ccmr::kOcPwm1 << tim::ccmr::OCM_SHIFT) | tim::ccmr::OCPE);
    chip.tim3.write(tim::CCR1, 3);
    chip.tim3.write(tim::EGR, tim::egr::UG);
    chip.tim3.write(tim::CCER, tim::ccer::CC1E);
  }
  void route_pa6(uint32_t af) {
    chip.gpioa.write(gpio::AFRL, af << 24);
    chip.gpioa.write(gpio::MODER,
                     (chip.gpioa.read(gpio::MODER) & ~(3u << 12)) | (gpio::kModeAlternate << 12));
  }
  void run_for(Ns d) {
    const Ns end = chip.clock.now() + d;
    while (chip.clock.now() < end)
      cpu.spend(vsoc::ns_to_cycles(end - chip.clock.now(), chip.clock.cpu_hz()) + 1);
  }
};

TEST_F(PwmProbeTest, ReportsTheFirstPeriodAndThenOnlyChanges) {
  route_pa6(gpio::kAfTim3);
  chip.tim3.write(tim::CR1, tim::cr1::CEN);
  const Ns start = chip.clock.now();
  run_for(3 * kPeriod + 100 * kUs);
  chip.tim3.write(tim::CCR1, 7);  // from the next period
  run_for(3 * kPeriod);
  const std::vector<Report> expected = {{start, 3 * kCount, kPeriod},
                                        {start + 4 * kPeriod, 7 * kCount, kPeriod}};
  EXPECT_EQ(log.pwm_reports, expected);
  EXPECT_EQ(probe.periods(), 7u);
  EXPECT_EQ(probe.reports(), 2u);
  EXPECT_EQ(probe.last_high_ns(), 7 * kCount);
  EXPECT_EQ(probe.last_period_ns(), kPeriod);
  EXPECT_EQ(probe.edges(), 12u);  // falls in periods 0..5, rises at 1..6
  EXPECT_TRUE(probe.high());      // 100 us into period 6
  // Every change of the pin told as it came: a rise at each period's start
  // (the first with the counter's start), a fall at each compare match.
  ASSERT_EQ(log.d12.size(), 13u);
  for (size_t k = 0; k < log.d12.size(); ++k) {
    const Ns period = start + k / 2 * kPeriod;
    const Ns high = k / 2 < 4 ? 3 * kCount : 7 * kCount;
    EXPECT_EQ(log.d12[k].high, k % 2 == 0) << k;
    EXPECT_EQ(log.d12[k].t, k % 2 == 0 ? period : period + high) << k;
  }
}

TEST_F(PwmProbeTest, SeesNothingUnlessPa6IsRoutedToTheTimer) {
  route_pa6(gpio::kAfUsart2);
  chip.tim3.write(tim::CR1, tim::cr1::CEN);
  run_for(3 * kPeriod);
  EXPECT_TRUE(log.pwm_reports.empty());
  EXPECT_TRUE(log.d12.empty());
  EXPECT_EQ(probe.periods(), 0u);
  route_pa6(gpio::kAfTim3);
  run_for(kPeriod);
  ASSERT_EQ(log.pwm_reports.size(), 1u);
  EXPECT_EQ(log.pwm_reports[0].high, 3 * kCount);
  EXPECT_TRUE(probe.high());  // the period starts high
  // The pin as the probe sees it: low until the first period it watches.
  ASSERT_EQ(log.d12.size(), 1u);
  EXPECT_EQ(log.d12[0].t, log.pwm_reports[0].t);
  EXPECT_TRUE(log.d12[0].high);
}

}  // namespace
}  // namespace board
