#include "vsoc/models/adc.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_core.h"
#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"
#include "vsoc/observer.h"

namespace vsoc {
namespace {

using namespace stm32;
constexpr uint32_t kSr = kAdc1 + adc::SR;
constexpr uint32_t kCr1 = kAdc1 + adc::CR1;
constexpr uint32_t kCr2 = kAdc1 + adc::CR2;
constexpr uint32_t kDr = kAdc1 + adc::DR;
constexpr uint32_t kCcr = kAdcCommon + adc::CCR;
constexpr uint32_t kRccCr = kRcc + rcc::CR;

// The levels the ADC tells its observer it sampled, with when it told them.
struct SampleLog : Observer {
  struct Told {
    Ns t;
    unsigned channel;
    uint64_t microvolts;
    Ns told_at;
  };
  const Clock& clock;
  std::vector<Told> told;

  explicit SampleLog(const Clock& c) : Observer(kAnalog), clock(c) {}
  void adc_sample(Ns t, unsigned channel, uint64_t microvolts) override {
    told.push_back({t, channel, microvolts, clock.now()});
  }
};

struct AdcTest : ::testing::Test {
  corvane::test::HostCore core{Rcc::kMsiHz};
  FlashInterface flash;
  Pwr pwr{core.clock};
  Rcc rcc{core.clock, flash, pwr};
  SampleLog samples{core.clock};
  Adc adc{core.clock, core.nvic, rcc, &samples};
  uint64_t microvolts = 0;
  std::vector<Ns> sampled_at;

  AdcTest() {
    core.bus.map(kRcc, 0x400, rcc);
    core.bus.map(kAdc1, 0x400, adc, rcc.apb2_gate(rcc::apb2enr::ADC1EN));
    core.cpu.write(kRcc + rcc::APB2ENR, rcc::apb2enr::ADC1EN);
    adc.set_input(0, [this](Ns t) {
      sampled_at.push_back(t);
      return microvolts;
    });
  }

  uint32_t rd(uint32_t addr) { return core.cpu.read(addr); }
  void wr(uint32_t addr, uint32_t v) { core.cpu.write(addr, v); }
  void set_hsi(bool on) {
    wr(kRccCr, on ? rd(kRccCr) | rcc::cr::HSION : rd(kRccCr) & ~rcc::cr::HSION);
    if (on) {
      ASSERT_TRUE(core.cpu.wait(kRccCr, rcc::cr::HSIRDY, rcc::cr::HSIRDY, 1000));
    }
  }
  // The CPU idles until `t`.
  void run_to(Ns t) {
    core.cpu.spend(
        core.clock.now() < t ? ns_to_cycles(t - core.clock.now(), core.clock.cpu_hz()) + 1 : 1);
  }
  // SR at exactly `t`, read from an event so no CPU access intervenes.
  uint32_t sr_at(Ns t) {
    uint32_t v = 0;
    Event probe{core.clock.events(), [&] { v = adc.read(adc::SR); }};
    probe.schedule(t);
    run_to(t);
    return v;
  }
  // Write time of ADON.
  Ns power_on() {
    wr(kCr2, rd(kCr2) | adc::cr2::ADON);
    return core.clock.now();
  }
  void power_up() {
    set_hsi(true);
    run_to(power_on() + Adc::kPowerUp);
    ASSERT_TRUE(rd(kSr) & adc::sr::ADONS);
  }
  // Write time of SWSTART.
  Ns start() {
    wr(kCr2, rd(kCr2) | adc::cr2::SWSTART);
    return core.clock.now();
  }
  uint32_t convert() {
    start();
    EXPECT_TRUE(core.cpu.wait(kSr, adc::sr::EOC, adc::sr::EOC, 100'000));
    return rd(kDr);
  }
};

TEST_F(AdcTest, ReadyFlagFollowsAdonAfterThePowerUpTime) {
  set_hsi(true);
  const Ns t0 = power_on();
  EXPECT_FALSE(sr_at(t0 + Adc::kPowerUp - 1) & adc::sr::ADONS);
  EXPECT_TRUE(sr_at(t0 + Adc::kPowerUp) & adc::sr::ADONS);
  wr(kCr2, 0);
  EXPECT_FALSE(rd(kSr) & adc::sr::ADONS);
}

TEST_F(AdcTest, NothingPowersUpOrConvertsWithoutHsi) {
  power_on();
  start();
  run_to(core.clock.now() + 1 * kMs);
  EXPECT_EQ(rd(kSr) & (adc::sr::ADONS | adc::sr::STRT | adc::sr::EOC), 0u);

  // ADON left set: the converter powers up once it finds HSI running.
  set_hsi(true);
  rd(kSr);
  const Ns t = core.clock.now();
  EXPECT_FALSE(sr_at(t + Adc::kPowerUp - 1) & adc::sr::ADONS);
  EXPECT_TRUE(sr_at(t + Adc::kPowerUp) & adc::sr::ADONS);

  set_hsi(false);
  EXPECT_FALSE(rd(kSr) & adc::sr::ADONS);
}

TEST_F(AdcTest, StartIsIgnoredUntilTheConverterIsReady) {
  // Written straight to the model: these windows are shorter than a CPU access at MSI.
  set_hsi(true);
  wr(kCcr, adc::ccr::kDiv1);
  adc.write(adc::CR2, adc::cr2::SWSTART);  // converter off
  adc.write(adc::CR2, adc::cr2::ADON);
  adc.write(adc::CR2, adc::cr2::ADON | adc::cr2::SWSTART);  // before ADONS
  run_to(core.clock.now() + Adc::kPowerUp);
  EXPECT_EQ(rd(kSr) & (adc::sr::ADONS | adc::sr::STRT), adc::sr::ADONS);

  // A new sequence takes kRcnrCycles ADC clock cycles (HSI / 1: 125 ns) to
  // reach the converter; a start in that window is dropped.
  adc.write(adc::SQR5, 0);
  adc.write(adc::CR2, adc::cr2::ADON | adc::cr2::SWSTART);
  const Ns t1 = core.clock.now();
  EXPECT_TRUE(sr_at(t1 + 124) & adc::sr::RCNR);
  EXPECT_FALSE(sr_at(t1 + 125) & adc::sr::RCNR);
  run_to(core.clock.now() + 100 * kUs);
  EXPECT_EQ(rd(kSr) & (adc::sr::STRT | adc::sr::EOC), 0u);
  EXPECT_TRUE(sampled_at.empty());
  convert();
  EXPECT_EQ(sampled_at.size(), 1u);
}

TEST_F(AdcTest, ConversionTakesSampleTimePlusTwelveCyclesOfHsiOverAdcpre) {
  power_up();
  struct Case {
    uint32_t adcpre, smp;
    Ns sample_ns, total_ns;
  };
  const Case cases[] = {
      {adc::ccr::kDiv4, adc::smpr3::kSmp16Cycles, 16 * 250, 7 * kUs},  // 4 MHz
      {adc::ccr::kDiv1, 0, 250, 1 * kUs},                              // 16 MHz, 4 cycles
      {adc::ccr::kDiv2, 7, 384 * 125, 396 * 125},                      // 8 MHz, 384 cycles
      {adc::ccr::kDiv4, 4, 48 * 250, 60 * 250},                        // 4 MHz, 48 cycles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ADCPRE " << c.adcpre << " SMP " << c.smp);
    wr(kCcr, c.adcpre << adc::ccr::ADCPRE_SHIFT);
    wr(kAdc1 + adc::SMPR3, c.smp);
    sampled_at.clear();
    const Ns t0 = start();
    EXPECT_TRUE(sr_at(t0) & adc::sr::STRT);
    EXPECT_FALSE(sr_at(t0 + c.total_ns - 1) & adc::sr::EOC);
    EXPECT_TRUE(sr_at(t0 + c.total_ns) & adc::sr::EOC);
    ASSERT_EQ(sampled_at.size(), 1u);
    EXPECT_EQ(sampled_at[0], t0 + c.sample_ns);
    rd(kDr);
    wr(kSr, ~adc::sr::STRT);
  }
}

TEST_F(AdcTest, ReadingDrClearsEocAndDropsTheInterruptLine) {
  power_up();
  wr(kCr1, adc::cr1::EOCIE);
  microvolts = 1'650'000;
  start();
  ASSERT_TRUE(core.cpu.wait(kSr, adc::sr::EOC, adc::sr::EOC, 100'000));
  EXPECT_TRUE(core.nvic.pending(irqn::kAdc1));
  EXPECT_EQ(rd(kDr), 2048u);
  EXPECT_FALSE(rd(kSr) & adc::sr::EOC);
  // The line is low again: clearing the pending bit sticks.
  wr(kNvicIcpr, 1u << irqn::kAdc1);
  EXPECT_FALSE(core.nvic.pending(irqn::kAdc1));
  EXPECT_EQ(rd(kDr), 2048u);  // DR keeps the result

  // EOC also clears by writing 0 to it; writing 1 does nothing.
  start();
  ASSERT_TRUE(core.cpu.wait(kSr, adc::sr::EOC, adc::sr::EOC, 100'000));
  wr(kSr, 0xFFFF'FFFFu);
  EXPECT_TRUE(rd(kSr) & adc::sr::EOC);
  wr(kSr, ~adc::sr::EOC);
  EXPECT_FALSE(rd(kSr) & adc::sr::EOC);
}

TEST_F(AdcTest, IdealCodeOfTheSampledVoltage) {
  power_up();
  const struct {
    uint64_t microvolts;
    uint32_t code;
  } cases[] = {
      {0, 0},
      {805, 0},
      {806, 1},
      {1'000'000, 1241},
      {1'650'000, 2048},
      {3'299'194, 4094},
      {3'299'195, 4095},
      {3'300'000, 4095},
      {5'000'000, 4095},
  };
  for (const auto& c : cases) {
    microvolts = c.microvolts;
    EXPECT_EQ(convert(), c.code) << c.microvolts << " uV";
  }
}

TEST_F(AdcTest, ResolutionAndAlignmentShapeDr) {
  power_up();
  microvolts = 1'000'000;  // 1241 of 4096
  const struct {
    uint32_t res;
    bool left;
    uint32_t dr;
    uint32_t conv_cycles;
  } cases[] = {
      {adc::cr1::kRes12Bit, false, 1241, 12}, {adc::cr1::kRes12Bit, true, 1241u << 4, 12},
      {adc::cr1::kRes10Bit, false, 310, 11},  {adc::cr1::kRes10Bit, true, 310u << 6, 11},
      {adc::cr1::kRes8Bit, false, 77, 9},     {adc::cr1::kRes8Bit, true, 77u << 8, 9},
      {adc::cr1::kRes6Bit, false, 19, 7},     {adc::cr1::kRes6Bit, true, 19u << 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "RES " << c.res << " left " << c.left);
    wr(kCr1, c.res << adc::cr1::RES_SHIFT);
    wr(kCr2, adc::cr2::ADON | (c.left ? adc::cr2::ALIGN : 0));
    const Ns t0 = start();
    // HSI / 1, 4-cycle sample time: 62.5 ns per cycle.
    EXPECT_TRUE(sr_at(t0 + (4 + c.conv_cycles) * 125 / 2) & adc::sr::EOC);
    EXPECT_EQ(rd(kDr), c.dr);
  }
}

TEST_F(AdcTest, ContinuousModeConvertsBackToBackAndFlagsOverrun) {
  power_up();
  wr(kCcr, adc::ccr::kDiv4 << adc::ccr::ADCPRE_SHIFT);
  wr(kAdc1 + adc::SMPR3, adc::smpr3::kSmp16Cycles);
  wr(kCr2, adc::cr2::ADON | adc::cr2::CONT | adc::cr2::EOCS);
  const Ns t0 = start();
  run_to(t0 + 3 * 7 * kUs);
  ASSERT_EQ(sampled_at.size(), 3u);
  for (Ns k = 0; k < 3; ++k) EXPECT_EQ(sampled_at[k], t0 + k * 7 * kUs + 4 * kUs);
  EXPECT_TRUE(rd(kSr) & adc::sr::OVR);  // results two and three overwrote an unread DR
}

TEST_F(AdcTest, TellsTheObserverEachLevelAScanSamples) {
  power_up();
  microvolts = 1'234'567;
  // SQ1 = 0, SQ2 = 5 (nothing on it: 0 V), SQ3 = 0.
  wr(kAdc1 + adc::SQR5, 0u | 5u << 5 | 0u << 10);
  wr(kAdc1 + adc::SQR1, 2u << adc::sqr1::L_SHIFT);
  wr(kCr1, adc::cr1::SCAN);
  run_to(core.clock.now() + 1 * kUs);  // the sequence reaches the converter
  start();
  ASSERT_TRUE(core.cpu.wait(kSr, adc::sr::EOC, adc::sr::EOC, 100'000));
  ASSERT_EQ(samples.told.size(), 3u);
  ASSERT_EQ(sampled_at.size(), 2u);  // channel 0's input, twice
  const unsigned channels[] = {0, 5, 0};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(testing::Message() << "SQ" << k + 1);
    const SampleLog::Told& s = samples.told[k];
    EXPECT_EQ(s.channel, channels[k]);
    EXPECT_EQ(s.microvolts, channels[k] == 0 ? microvolts : 0u);
    EXPECT_EQ(s.told_at, s.t);  // told as it is sampled
    if (k > 0) {
      EXPECT_GT(s.t, samples.told[k - 1].t);
    }
  }
  EXPECT_EQ(samples.told[0].t, sampled_at[0]);
  EXPECT_EQ(samples.told[2].t, sampled_at[1]);
}

TEST_F(AdcTest, StuckConverterNeverEnds) {
  power_up();
  adc.set_stuck(true);
  start();
  run_to(core.clock.now() + 1 * kS);
  const uint32_t sr = rd(kSr);
  EXPECT_TRUE(sr & adc::sr::STRT);
  EXPECT_FALSE(sr & adc::sr::EOC);
  EXPECT_TRUE(sampled_at.empty());
  EXPECT_TRUE(samples.told.empty());
}

}  // namespace
}  // namespace vsoc
