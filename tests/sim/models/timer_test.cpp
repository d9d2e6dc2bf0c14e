#include "vsoc/models/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "host_core.h"
#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"

namespace vsoc {
namespace {

using namespace stm32::tim;
namespace rccr = stm32::rcc;

struct Recorder : TimerOutput {
  struct Level {
    Ns t;
    bool high;
    bool operator==(const Level&) const = default;
  };
  struct Period {
    Ns start, period, high;
    bool operator==(const Period&) const = default;
  };
  std::vector<Level> levels;
  std::vector<Period> periods;
  void on_level(Ns t, bool high) override { levels.push_back({t, high}); }
  void on_period(Ns start, Ns period, Ns high) override {
    periods.push_back({start, period, high});
  }
};

void PrintTo(const Recorder::Level& l, std::ostream* os) {
  *os << "{" << l.t << ", " << l.high << "}";
}
void PrintTo(const Recorder::Period& p, std::ostream* os) {
  *os << "{" << p.start << ", " << p.period << ", " << p.high << "}";
}

constexpr Ns kT0 = 1 * kMs;  // where the tests start their timers

struct TimerTest : ::testing::Test {
  corvane::test::HostCore core{Rcc::kMsiHz};
  FlashInterface flash;
  Pwr pwr{core.clock};
  Rcc rcc{core.clock, flash, pwr};
  Timer tim3{core.clock, core.nvic, rcc, stm32::irqn::kTim3, false};
  Timer tim5{core.clock, core.nvic, rcc, stm32::irqn::kTim5, true};
  Recorder out;
  std::list<Event> actions;
  std::list<uint32_t> samples;
  std::vector<Ns> tim3_updates;

  TimerTest() {
    core.bus.map(stm32::kTim3, 0x400, tim3);
    core.bus.map(stm32::kTim5, 0x400, tim5);
  }

  // SYSCLK from HSI: a 16 MHz timer clock, 62.5 ns per cycle.
  void use_hsi() {
    rcc.write(rccr::CR, rcc.read(rccr::CR) | rccr::cr::HSION);
    core.cpu.spend(100);
    // 16 MHz in range 2 takes one flash wait state.
    flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64);
    flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64 | stm32::flash::acr::LATENCY);
    rcc.write(rccr::CFGR, rccr::cfgr::kSrcHsi);
    core.cpu.spend(100);
    ASSERT_EQ(rcc.apb1_timer_hz(), 16'000'000u);
  }

  // Runs `fn` at exactly `t`, after whatever the models do at `t`.
  void at(Ns t, std::function<void()> fn) {
    EXPECT_GE(t, core.clock.now()) << "test schedules into the past";
    Event& inner = actions.emplace_back(core.clock.events(), std::move(fn));
    Event& outer = actions.emplace_back(core.clock.events(), [&inner, t] { inner.schedule(t); });
    outer.schedule(t);
  }
  void run_until(Ns t) {
    // In slices: HostCpuPort::spend takes the cost in 32.32 fixed point.
    while (core.clock.now() < t)
      core.cpu.spend(std::min<uint64_t>(ns_to_cycles(t - core.clock.now(), core.clock.cpu_hz()) + 1,
                                        1u << 20));
  }
  // A register's value at `t`, filled in once the run gets there.
  const uint32_t& sample(Timer& tim, uint32_t offset, Ns t) {
    uint32_t& v = samples.emplace_back(0);
    at(t, [&tim, offset, &v] { v = tim.read(offset); });
    return v;
  }
  uint32_t read_at(Timer& tim, uint32_t offset, Ns t) {
    const uint32_t& v = sample(tim, offset, t);
    run_until(t);
    return v;
  }

  // At 16 MHz: a 1 MHz counter with `arr`, started at kT0 as a driver does
  // (UG, outputs enabled, CEN). Channels 2..4 compare above the counter.
  void start_1mhz(Timer& tim, uint32_t arr, uint32_t cr1 = 0, uint32_t ccer = 0) {
    at(kT0, [&tim, arr, cr1, ccer] {
      tim.write(PSC, 15);
      tim.write(ARR, arr);
      for (int ch = 2; ch <= 4; ++ch) tim.write(stm32::tim::ccr(ch), 0xFFFF);
      tim.write(EGR, egr::UG);
      tim.write(SR, 0);
      tim.write(CCER, ccer);
      tim.write(CR1, cr1 | cr1::CEN);
    });
  }
  // From kT0 on, the times of TIM3's update interrupts, to the us (the
  // entry latency is below 1 us).
  const std::vector<Ns>& record_updates_of_tim3() {
    at(kT0, [&] { tim3.write(DIER, dier::UIE); });
    core.cpu.set_interrupt_handler([&](int) {
      tim3_updates.push_back(core.clock.now() / kUs * kUs);
      tim3.write(SR, ~sr::UIF);
    });
    core.nvic.write(0, 1u << stm32::irqn::kTim3);
    return tim3_updates;
  }
  void pwm_on_ch1(Timer& tim, uint32_t mode, uint32_t ccr, bool preload) {
    at(kT0, [&tim, mode, ccr, preload] {
      tim.write(CCMR1, (mode << ccmr::OCM_SHIFT) | (preload ? ccmr::OCPE : 0));
      tim.write(CCR1, ccr);
    });
  }

  // ICPR clears the pending bit unless the line is asserted.
  bool line_asserted(int irq) {
    core.nvic.write(0x180 + 4 * (irq / 32), 1u << (irq % 32));
    return core.nvic.pending(irq);
  }
};

TEST_F(TimerTest, ResetValuesAndStoppedCounter) {
  EXPECT_EQ(tim3.read(ARR), 0xFFFFu);
  EXPECT_EQ(tim5.read(ARR), 0xFFFF'FFFFu);
  EXPECT_EQ(tim3.read(SR), 0u);
  EXPECT_EQ(read_at(tim3, CNT, 5 * kMs), 0u);  // CEN clear: no counting
  tim3.write(CNT, 0x12345);
  EXPECT_EQ(tim3.read(CNT), 0x2345u);  // 16 bits
  tim5.write(CNT, 0x12345);
  EXPECT_EQ(tim5.read(CNT), 0x12345u);
}

// Counting from the kernel clock at an odd rate (MSI 2.097152 MHz, 476.8 ns a
// cycle) through PSC = 6: count n is reached at time_of(7n cycles), rounded
// down to the ns, however far from the start.
TEST_F(TimerTest, CounterIsExactAtAnyTimeAndCostsNoEvents) {
  const uint64_t hz = rcc.apb1_timer_hz();
  ASSERT_EQ(hz, Rcc::kMsiHz);
  const uint64_t fired = core.clock.events().fired();
  at(kT0, [&] {
    tim5.write(PSC, 6);
    tim5.write(EGR, egr::UG);
    tim5.write(CR1, cr1::CEN);
  });
  const Ns offsets[] = {0, 1, 3337, 3338, 1'000'000, 123'456'789, 3'600'000'000'017};
  std::vector<const uint32_t*> counts;
  for (Ns d : offsets) counts.push_back(&sample(tim5, CNT, kT0 + d));
  run_until(kT0 + offsets[std::size(offsets) - 1]);
  for (size_t i = 0; i < std::size(offsets); ++i) {
    const Ns d = offsets[i];
    uint64_t n = ns_to_cycles(d, hz) / 7;
    while (cycles_to_ns((n + 1) * 7, hz) <= d) ++n;
    EXPECT_EQ(*counts[i], n) << "at +" << d << " ns";
  }
  // Only the test's own two events per action.
  EXPECT_EQ(core.clock.events().fired() - fired, 2 + 2 * std::size(offsets));
}

TEST_F(TimerTest, PrescalerTakesEffectAtTheNextUpdate) {
  use_hsi();
  start_1mhz(tim3, 999);
  at(kT0 + 300 * kUs, [&] { tim3.write(PSC, 1); });  // 8 MHz from the next period
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 500 * kUs), 500u);
  EXPECT_EQ(tim3.read(PSC), 1u);
  EXPECT_EQ(read_at(tim3, SR, kT0 + 1000 * kUs) & sr::UIF, sr::UIF);
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 1100 * kUs), 800u);
}

struct ArrCase {
  bool arpe;
  Ns first_update_us, second_update_us;
};
class ArrPreload : public TimerTest, public ::testing::WithParamInterface<ArrCase> {};

// ARR 999 lowered to 499 at 200 us: at once without ARPE, from the next
// period with it.
TEST_P(ArrPreload, UpdatesFollowTheActiveReload) {
  const ArrCase c = GetParam();
  use_hsi();
  start_1mhz(tim3, 999, c.arpe ? cr1::ARPE : 0);
  const std::vector<Ns>& updates = record_updates_of_tim3();
  at(kT0 + 200 * kUs, [&] { tim3.write(ARR, 499); });
  run_until(kT0 + 2100 * kUs);
  EXPECT_EQ(tim3.read(ARR), 499u);
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates[0], kT0 + c.first_update_us * kUs);
  EXPECT_EQ(updates[1], kT0 + c.second_update_us * kUs);
}

INSTANTIATE_TEST_SUITE_P(Arpe, ArrPreload,
                         ::testing::Values(ArrCase{false, 500, 1000}, ArrCase{true, 1000, 1500}));

// ARR 999 rewritten half-way through the tick the counter sits on 999, the
// last of its period. Without ARPE the new value counts at once: the counter
// goes on to it (999 itself: the update still falls at 1000 us). With ARPE
// this period ends at 1000 us and the new value rules the next one.
struct ArrOnTopCase {
  const char* name;
  bool arpe;
  uint32_t arr;
  Ns first_update_us, second_update_us;
};

void PrintTo(const ArrOnTopCase& c, std::ostream* os) {
  *os << c.name;
}

const ArrOnTopCase kArrOnTopCases[] = {
    {"SameValue", false, 999, 1000, 2000},         {"OneAbove", false, 1000, 1001, 2002},
    {"FarAbove", false, 1999, 2000, 4000},         {"SameValuePreloaded", true, 999, 1000, 2000},
    {"OneAbovePreloaded", true, 1000, 1000, 2001}, {"FarAbovePreloaded", true, 1999, 1000, 3000},
};

class ArrOnTop : public TimerTest, public ::testing::WithParamInterface<ArrOnTopCase> {};

TEST_P(ArrOnTop, WriteWhileTheCounterSitsOnArr) {
  const ArrOnTopCase& c = GetParam();
  use_hsi();
  start_1mhz(tim3, 999, c.arpe ? cr1::ARPE : 0);
  const std::vector<Ns>& updates = record_updates_of_tim3();
  const uint32_t& cnt = sample(tim3, CNT, kT0 + 999 * kUs + 500);
  at(kT0 + 999 * kUs + 500, [&] { tim3.write(ARR, c.arr); });
  run_until(kT0 + (c.second_update_us + 100) * kUs);
  EXPECT_EQ(cnt, 999u);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], kT0 + c.first_update_us * kUs);
  EXPECT_EQ(updates[1], kT0 + c.second_update_us * kUs);
}

INSTANTIATE_TEST_SUITE_P(Timer, ArrOnTop, ::testing::ValuesIn(kArrOnTopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, UgReloadsAndRestartsAndSetsUifUnlessUrs) {
  use_hsi();
  start_1mhz(tim3, 999, cr1::ARPE);
  for (bool urs : {false, true}) {
    const Ns t = kT0 + (urs ? 2300 : 300) * kUs;
    at(t, [&, urs] {
      tim3.write(SR, 0);
      tim3.write(CR1, cr1::ARPE | cr1::CEN | (urs ? cr1::URS : 0));
      tim3.write(PSC, 7);    // 2 MHz
      tim3.write(ARR, 199);  // 100 us
      tim3.write(EGR, egr::UG);
    });
    EXPECT_EQ(read_at(tim3, SR, t), urs ? 0u : sr::UIF) << "URS " << urs;
    EXPECT_EQ(read_at(tim3, CNT, t + 50 * kUs), 100u);
    // An overflow sets UIF whatever URS says.
    EXPECT_EQ(read_at(tim3, SR, t + 100 * kUs) & sr::UIF, sr::UIF);
    EXPECT_EQ(read_at(tim3, CNT, t + 120 * kUs), 40u);
    at(t + 150 * kUs, [&] {
      tim3.write(CR1, cr1::ARPE | cr1::CEN);
      tim3.write(PSC, 15);
      tim3.write(ARR, 999);
      tim3.write(EGR, egr::UG);
    });
  }
}

TEST_F(TimerTest, UdisKeepsShadowsAndFlagsButTheCounterWraps) {
  use_hsi();
  start_1mhz(tim3, 99, cr1::UDIS | cr1::ARPE);
  at(kT0 + 10 * kUs, [&] {
    tim3.write(PSC, 0);
    tim3.write(ARR, 9);
  });
  const uint32_t& sr = sample(tim3, SR, kT0 + 150 * kUs);
  const uint32_t& cnt = sample(tim3, CNT, kT0 + 150 * kUs + 1);
  run_until(kT0 + 150 * kUs + 1);
  EXPECT_EQ(sr & sr::UIF, 0u);
  EXPECT_EQ(sr & sr::CC1IF, sr::CC1IF);  // CCR1 = 0 matched as the counter wrapped
  EXPECT_EQ(cnt, 50u);                   // still 1 MHz, 100 counts
  // UG with UDIS restarts the counter without an update.
  at(kT0 + 160 * kUs, [&] { tim3.write(EGR, egr::UG); });
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 170 * kUs), 10u);
  EXPECT_EQ(tim3.read(SR) & sr::UIF, 0u);
}

TEST_F(TimerTest, StatusFlagsClearOnlyByWritingZero) {
  use_hsi();
  start_1mhz(tim3, 999);
  at(kT0, [&] { tim3.write(CCR1, 300); });
  run_until(kT0 + 1001 * kUs);
  ASSERT_EQ(tim3.read(SR), sr::UIF | sr::CC1IF);
  tim3.write(SR, 0xFFFF'FFFFu);
  EXPECT_EQ(tim3.read(SR), sr::UIF | sr::CC1IF);
  tim3.write(SR, ~sr::UIF);
  EXPECT_EQ(tim3.read(SR), sr::CC1IF);
  tim3.write(SR, 0);
  EXPECT_EQ(tim3.read(SR), 0u);
  tim3.write(EGR, egr::ccg(3));  // software compare event
  EXPECT_EQ(tim3.read(SR), sr::CC3IF);
}

TEST_F(TimerTest, CompareFlagRisesWhenTheCounterReachesCcr) {
  use_hsi();
  start_1mhz(tim3, 999);
  at(kT0, [&] {
    tim3.write(CCR1, 300);
    tim3.write(CCR4, 0);
  });
  const uint32_t& before = sample(tim3, SR, kT0 + 300 * kUs - 1);
  const uint32_t& match = sample(tim3, SR, kT0 + 300 * kUs);
  const uint32_t& cnt = sample(tim3, CNT, kT0 + 300 * kUs + 1);
  run_until(kT0 + 300 * kUs + 1);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(match, sr::CC1IF);
  EXPECT_EQ(cnt, 300u);
  // CCR4 = 0 matches as the counter overflows to 0.
  EXPECT_EQ(read_at(tim3, SR, kT0 + 1000 * kUs), sr::CC1IF | sr::CC4IF | sr::UIF);
}

TEST_F(TimerTest, IrqLineIsAnyEnabledFlag) {
  const int irq = stm32::irqn::kTim3;
  EXPECT_FALSE(line_asserted(irq));
  tim3.write(EGR, egr::ccg(1));
  EXPECT_FALSE(line_asserted(irq));  // CC1IE clear
  tim3.write(DIER, dier::CC1IE);
  EXPECT_TRUE(line_asserted(irq));
  tim3.write(SR, ~sr::CC1IF);
  EXPECT_FALSE(line_asserted(irq));
  tim3.write(DIER, dier::UIE | dier::CC1IE);
  tim3.write(EGR, egr::UG);
  EXPECT_TRUE(line_asserted(irq));
  tim3.write(DIER, dier::CC1IE);
  EXPECT_FALSE(line_asserted(irq));
}

struct PwmCase {
  uint32_t mode;
  uint32_t ccer;
  uint32_t ccr;
  Ns high_us;
  bool starts_high;
};
class PwmWaveform : public TimerTest, public ::testing::WithParamInterface<PwmCase> {};

// 1 ms period (ARR 999) at 1 MHz.
TEST_P(PwmWaveform, LevelsAndPeriods) {
  const PwmCase c = GetParam();
  use_hsi();
  tim3.attach_output(1, &out);
  pwm_on_ch1(tim3, c.mode, c.ccr, true);
  start_1mhz(tim3, 999, cr1::ARPE, c.ccer);
  run_until(kT0 + 2500 * kUs);

  const Ns period = 1000 * kUs, high = c.high_us * kUs;
  const std::vector<Recorder::Period> periods = {
      {kT0, period, high}, {kT0 + period, period, high}, {kT0 + 2 * period, period, high}};
  EXPECT_EQ(out.periods, periods);
  ASSERT_FALSE(out.levels.empty());
  EXPECT_EQ(out.levels[0], (Recorder::Level{kT0, c.starts_high}));
  if (c.ccr == 0 || c.ccr > 999) {
    EXPECT_EQ(out.levels.size(), 1u);  // no edges at 0 % and 100 %
  } else {
    const Ns edge = kT0 + c.ccr * kUs;
    const std::vector<Recorder::Level> levels = {{kT0, c.starts_high},
                                                 {edge, !c.starts_high},
                                                 {kT0 + period, c.starts_high},
                                                 {edge + period, !c.starts_high},
                                                 {kT0 + 2 * period, c.starts_high},
                                                 {edge + 2 * period, !c.starts_high}};
    EXPECT_EQ(out.levels, levels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PwmWaveform,
    ::testing::Values(PwmCase{ccmr::kOcPwm1, ccer::CC1E, 250, 250, true},
                      PwmCase{ccmr::kOcPwm1, ccer::CC1E | ccer::CC1P, 250, 750, false},
                      PwmCase{ccmr::kOcPwm2, ccer::CC1E, 250, 750, false},
                      PwmCase{ccmr::kOcPwm2, ccer::CC1E | ccer::CC1P, 250, 250, true},
                      PwmCase{ccmr::kOcPwm1, ccer::CC1E, 0, 0, false},
                      PwmCase{ccmr::kOcPwm1, ccer::CC1E, 1000, 1000, true}));

struct CcrWriteCase {
  bool preload;
  Ns fall_us;       // the running period's falling edge
  Ns next_high_us;  // high time of the next period
};
class CcrWrite : public TimerTest, public ::testing::WithParamInterface<CcrWriteCase> {};

// High time 600 us, lowered to 200 us at 300 us into the period.
TEST_P(CcrWrite, PreloadKeepsTheRunningPeriodWhole) {
  const CcrWriteCase c = GetParam();
  use_hsi();
  tim3.attach_output(1, &out);
  pwm_on_ch1(tim3, ccmr::kOcPwm1, 600, c.preload);
  start_1mhz(tim3, 999, cr1::ARPE, ccer::CC1E);
  at(kT0 + 300 * kUs, [&] { tim3.write(CCR1, 200); });
  run_until(kT0 + 1500 * kUs);
  EXPECT_EQ(tim3.read(CCR1), 200u);
  ASSERT_GE(out.levels.size(), 4u);
  EXPECT_EQ(out.levels[1], (Recorder::Level{kT0 + c.fall_us * kUs, false}));
  EXPECT_EQ(out.levels[2], (Recorder::Level{kT0 + 1000 * kUs, true}));
  EXPECT_EQ(out.levels[3], (Recorder::Level{kT0 + 1200 * kUs, false}));
  ASSERT_EQ(out.periods.size(), 2u);
  EXPECT_EQ(out.periods[0].high, 600 * kUs);
  EXPECT_EQ(out.periods[1], (Recorder::Period{kT0 + 1000 * kUs, 1000 * kUs, c.next_high_us * kUs}));
}

INSTANTIATE_TEST_SUITE_P(Oc1pe, CcrWrite,
                         ::testing::Values(CcrWriteCase{true, 600, 200},
                                           CcrWriteCase{false, 300, 200}));

struct OcCase {
  uint32_t mode;
  std::vector<bool> levels;  // at 0, after match 1, after the match in the next period
};
class OutputCompare : public TimerTest, public ::testing::WithParamInterface<OcCase> {};

TEST_P(OutputCompare, LevelOnMatch) {
  const OcCase c = GetParam();
  use_hsi();
  tim3.attach_output(1, &out);
  pwm_on_ch1(tim3, c.mode, 100, false);
  start_1mhz(tim3, 999, 0, ccer::CC1E);
  std::vector<bool> seen;
  for (Ns t : {kT0 + 50 * kUs, kT0 + 150 * kUs, kT0 + 1150 * kUs})
    at(t, [&] { seen.push_back(tim3.output_high(1)); });
  run_until(kT0 + 1200 * kUs);
  EXPECT_EQ(seen, c.levels);
  EXPECT_EQ(tim3.read(SR) & sr::CC1IF, sr::CC1IF);
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputCompare,
                         ::testing::Values(OcCase{ccmr::kOcFrozen, {false, false, false}},
                                           OcCase{ccmr::kOcActiveOnMatch, {false, true, true}},
                                           OcCase{ccmr::kOcToggle, {false, true, false}},
                                           OcCase{ccmr::kOcForceActive, {true, true, true}},
                                           OcCase{ccmr::kOcForceInactive, {false, false, false}}));

TEST_F(TimerTest, OutputIsReportedOnlyWhileEnabled) {
  use_hsi();
  tim3.attach_output(1, &out);
  pwm_on_ch1(tim3, ccmr::kOcPwm1, 250, true);
  start_1mhz(tim3, 999);
  run_until(kT0 + 1500 * kUs);
  EXPECT_TRUE(out.levels.empty());
  EXPECT_TRUE(out.periods.empty());
  EXPECT_FALSE(tim3.output_enabled(1));
  at(kT0 + 1600 * kUs, [&] { tim3.write(CCER, ccer::CC1E); });
  run_until(kT0 + 2100 * kUs);
  const std::vector<Recorder::Level> levels = {{kT0 + 1600 * kUs, false}, {kT0 + 2000 * kUs, true}};
  EXPECT_EQ(out.levels, levels);
  ASSERT_EQ(out.periods.size(), 1u);
  EXPECT_EQ(out.periods[0].start, kT0 + 2000 * kUs);
}

TEST_F(TimerTest, ThirtyTwoBitCounterWraps) {
  use_hsi();
  start_1mhz(tim5, 0xFFFF'FFFFu);
  at(kT0 + 10 * kUs, [&] { tim5.write(CNT, 0xFFFF'FFF0u); });
  EXPECT_EQ(read_at(tim5, CNT, kT0 + 25 * kUs), 0xFFFF'FFFFu);
  EXPECT_EQ(tim5.read(SR), 0u);
  EXPECT_EQ(read_at(tim5, CNT, kT0 + 26 * kUs), 0u);
  EXPECT_EQ(tim5.read(SR), sr::UIF | sr::CC1IF);  // CCR1 = 0 matches at the wrap
  EXPECT_EQ(read_at(tim5, CNT, kT0 + 126 * kUs), 100u);
  // The 16-bit counter wraps after 0xFFFF.
  tim3.write(PSC, 15);
  tim3.write(EGR, egr::UG);
  tim3.write(CNT, 0xFFFE);
  tim3.write(CR1, cr1::CEN);
  const Ns t = core.clock.now();
  EXPECT_EQ(read_at(tim3, CNT, t + 2 * kUs + 1), 0u);
}

// A 1 ms PWM costs two events a period, the update and the match.
TEST_F(TimerTest, EventsOnlyForUpdatesAndMatches) {
  use_hsi();
  tim3.attach_output(1, &out);
  pwm_on_ch1(tim3, ccmr::kOcPwm1, 250, true);
  start_1mhz(tim3, 999, 0, ccer::CC1E);
  run_until(kT0);
  const uint64_t fired = core.clock.events().fired();
  run_until(kT0 + 1 * kS - 1 * kUs);
  EXPECT_EQ(core.clock.events().fired() - fired, 2 * 1000u - 1);
  EXPECT_EQ(out.periods.size(), 1000u);
}

// Period of 70000 kernel cycles at MSI: 33.378... ms, not a whole number of
// ns. After an hour the periods still start at the exact cycle.
TEST_F(TimerTest, NoDriftOverAnHour) {
  const uint64_t hz = Rcc::kMsiHz;
  tim3.attach_output(1, &out);
  at(kT0, [&] {
    tim3.write(CCMR1, (ccmr::kOcPwm1 << ccmr::OCM_SHIFT) | ccmr::OCPE);
    tim3.write(CCR1, 5000);
    tim3.write(CCER, ccer::CC1E);
    tim3.write(PSC, 6);
    tim3.write(ARR, 9999);
    tim3.write(EGR, egr::UG);
    tim3.write(CR1, cr1::CEN);
  });
  run_until(kT0 + 3600 * kS);
  const uint64_t n = out.periods.size() - 1;
  EXPECT_EQ(n, 3600 * hz / 70000);
  EXPECT_EQ(out.periods[n].start, kT0 + cycles_to_ns(n * 70000, hz));
  EXPECT_EQ(out.periods[n].high, cycles_to_ns(n * 70000 + 35000, hz) - cycles_to_ns(n * 70000, hz));
  EXPECT_EQ(out.levels.back().t, kT0 + cycles_to_ns(n * 70000 + 35000, hz));
}

// HCLK halved at 1 ms: the counter goes on from where it is at half the rate.
TEST_F(TimerTest, ClockChangeRebasesTheCounter) {
  use_hsi();
  start_1mhz(tim3, 2999);
  at(kT0 + 1000 * kUs,
     [&] { rcc.write(rccr::CFGR, rcc.read(rccr::CFGR) | (8u << rccr::cfgr::HPRE_SHIFT)); });
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 1000 * kUs), 1000u);
  ASSERT_EQ(rcc.apb1_timer_hz(), 8'000'000u);
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 3000 * kUs), 2000u);
  const uint32_t& before = sample(tim3, SR, kT0 + 5000 * kUs - 1);
  const uint32_t& after = sample(tim3, SR, kT0 + 5000 * kUs);
  run_until(kT0 + 5000 * kUs);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, sr::UIF | sr::CC1IF);
}

TEST_F(TimerTest, StandsStillWhileItsRccClockIsOff) {
  Timer gated{core.clock,         core.nvic, rcc,
              stm32::irqn::kTim3, false,     rcc.apb1_gate(rccr::apb1enr::TIM3EN)};
  use_hsi();
  rcc.write(rccr::APB1ENR, rccr::apb1enr::TIM3EN);
  start_1mhz(gated, 999);
  at(kT0 + 400 * kUs, [&] { rcc.write(rccr::APB1ENR, 0); });
  // No clock: no count and no update at kT0 + 1000 us.
  EXPECT_EQ(read_at(gated, CNT, kT0 + 1200 * kUs), 400u);
  EXPECT_EQ(gated.read(SR) & sr::UIF, 0u);
  at(kT0 + 2000 * kUs, [&] { rcc.write(rccr::APB1ENR, rccr::apb1enr::TIM3EN); });
  EXPECT_EQ(read_at(gated, CNT, kT0 + 2500 * kUs), 900u);
  EXPECT_EQ(read_at(gated, SR, kT0 + 2600 * kUs) & sr::UIF, sr::UIF);
}

TEST_F(TimerTest, StopHoldsTheCountAndOnePulseStopsAtTheUpdate) {
  use_hsi();
  start_1mhz(tim3, 999);
  at(kT0 + 400 * kUs, [&] { tim3.write(CR1, 0); });
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 900 * kUs), 400u);
  at(kT0 + 1000 * kUs, [&] { tim3.write(CR1, cr1::OPM | cr1::CEN); });
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 1500 * kUs), 900u);
  EXPECT_EQ(read_at(tim3, SR, kT0 + 1600 * kUs) & sr::UIF, sr::UIF);
  EXPECT_EQ(tim3.read(CR1), cr1::OPM);
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 3000 * kUs), 0u);
  // ARR = 0 blocks the counter.
  tim3.write(ARR, 0);
  tim3.write(CR1, cr1::CEN);
  EXPECT_EQ(read_at(tim3, CNT, kT0 + 4000 * kUs), 0u);
  EXPECT_FALSE(tim3.counting());
}

}  // namespace
}  // namespace vsoc
