#include "mbed/analog_in.h"

#include <gtest/gtest.h>

#include "board/analog_source.h"
#include "drivers/clock_tree.h"
#include "drivers/millis.h"
#include "port/reg.h"
#include "port_host/attach.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/adc.h"

namespace {
const vsoc::Clock* g_clock = nullptr;  // the running test's chip
}  // namespace

// The millisecond tick, here straight from simulated time.
uint32_t drivers::millis() {
  return static_cast<uint32_t>(g_clock->now() / vsoc::kMs);
}

namespace {

using namespace stm32;
constexpr float kLsb = 1.0f / 4095.0f;

struct AnalogInTest : ::testing::Test {
  corvane::test::VirtualChip chip;
  vsoc::Adc adc{chip.clock, chip.nvic, chip.rcc};
  board::AnalogSource a0;

  AnalogInTest() {
    g_clock = &chip.clock;
    chip.bus.map(kAdc1, 0x400, adc, chip.rcc.apb2_gate(rcc::apb2enr::ADC1EN));
    adc.set_input(0, a0.input());
    drivers::ClockTree::init_system_clock();
  }
};

TEST_F(AnalogInTest, SetsUpPa0AndAFourMegahertzConverterOnce) {
  mbed::AnalogIn in(A0);
  EXPECT_TRUE(chip.gpioa.analog(0));
  EXPECT_TRUE(chip.rcc.hsi_ready());
  EXPECT_EQ(adc.adc_clock_hz(), 4'000'000u);
  EXPECT_EQ(adc.read(adc::CR1) & adc::cr1::RES, 0u);
  EXPECT_EQ(adc.read(adc::SMPR3) & adc::smpr3::SMP0, adc::smpr3::kSmp16Cycles);
  EXPECT_EQ(adc.read(adc::SQR1) & adc::sqr1::L, 0u);
  EXPECT_EQ(adc.read(adc::SQR5) & adc::sqr5::SQ1, 0u);

  // A second AnalogIn on the same pin leaves the set-up alone.
  adc.write(adc::SMPR3, 7);
  mbed::AnalogIn again(A0);
  EXPECT_EQ(adc.read(adc::SMPR3), 7u);
}

TEST_F(AnalogInTest, ReadScalesTheRawCode) {
  mbed::AnalogIn in(A0);
  const struct {
    uint16_t raw;
    float value;
    unsigned short u16;
  } cases[] = {
      {0, 0.0f, 0},
      {1, kLsb, 0x0010},
      {2048, 2048 * kLsb, 0x8008},
      {4095, 1.0f, 0xFFFF},
  };
  for (const auto& c : cases) {
    a0.set_code(c.raw);
    EXPECT_EQ(in.read(), c.value) << "raw " << c.raw;
    EXPECT_EQ(in.read_u16(), c.u16) << "raw " << c.raw;
  }
}

TEST_F(AnalogInTest, MillivoltsFromReadMatchIntegerScalingForEveryCode) {
  mbed::AnalogIn in(A0);
  for (int raw = 0; raw <= 4095; ++raw) {
    a0.set_code(static_cast<uint16_t>(raw));
    const float v = in.read();
    ASSERT_EQ(static_cast<int>(v * 3300.0f), raw * 3300 / 4095) << "raw " << raw;
  }
}

TEST_F(AnalogInTest, ConverterThatNeverAnswersReadsZeroAfterTheTimeout) {
  mbed::AnalogIn in(A0);
  a0.set_microvolts(1'650'000);
  ASSERT_EQ(in.read_u16(), 0x8008);  // powered up and working
  const struct {
    const char* fault;
    void (*inject)(AnalogInTest&);
  } cases[] = {
      {"stuck conversion", [](AnalogInTest& t) { t.adc.set_stuck(true); }},
      {"HSI off", [](AnalogInTest&) { port::clear_bits(kRcc + rcc::CR, rcc::cr::HSION); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    c.inject(*this);
    const vsoc::Ns t0 = chip.clock.now();
    EXPECT_EQ(in.read(), 0.0f);
    const vsoc::Ns took = chip.clock.now() - t0;
    EXPECT_GT(took, 10 * vsoc::kMs);
    EXPECT_LE(took, 11 * vsoc::kMs + 100 * vsoc::kUs);
    adc.set_stuck(false);
  }
}

// A conversion that hung past the time-out finishes later and leaves its
// result (EOC set, DR holding the old level) behind; every later read must
// convert the level of its own time, not hand back the one before.
TEST_F(AnalogInTest, ReadsAfterATimeOutConvertTheLevelOfTheirOwnTime) {
  mbed::AnalogIn in(A0);
  a0.set_code(1000);
  ASSERT_EQ(in.read_u16() >> 4, 1000);
  adc.set_stuck(true);
  ASSERT_EQ(in.read_u16(), 0);
  adc.set_stuck(false);
  const uint16_t levels[] = {3000, 200, 4095, 0, 2048};
  for (const uint16_t level : levels) {
    chip.cpu.spend(32'000);  // 1 ms at 32 MHz between reports
    a0.set_code(level);
    EXPECT_EQ(in.read_u16() >> 4, level) << "level " << level;
  }
}

}  // namespace
