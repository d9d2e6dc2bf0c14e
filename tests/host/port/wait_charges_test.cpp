// The host back end charges the code around some bounded waits and register
// accesses (host_costs) exactly where the driver's code runs, and nothing
// around the others.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host_costs/cpu_costs.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"

namespace {

using namespace stm32;
constexpr uint32_t kHz = 10'000'000;  // 100 ns per cycle
constexpr uint32_t kPoll = host_costs::kPollCycles;
// A poll of the image's loop, where the host's costs kPoll.
constexpr uint32_t kImagePoll = host_costs::kImagePollCycles;

// Registers that hold what is written, I2C1's and ADC1's blocks in place of
// the models.
struct Registers : vsoc::Peripheral {
  std::map<uint32_t, uint32_t> values;
  uint32_t read(uint32_t offset) override { return values[offset]; }
  void write(uint32_t offset, uint32_t v) override { values[offset] = v; }
};

struct WaitChargesTest : ::testing::Test {
  corvane::test::VirtualChip chip;
  Registers i2c1, adc1;
  WaitChargesTest() {
    chip.bus.map(kI2c1, 0x400, i2c1);
    chip.bus.map(kAdc1, 0x400, adc1);
    chip.clock.set_cpu_hz(kHz);
  }
  uint64_t cycles_since(vsoc::Ns t0) const { return (chip.clock.now() - t0) / 100; }
};

struct WaitCase {
  const char* name;
  Registers& block;
  uint32_t base, offset, mask, expect, value, bound;
  bool met;
  uint64_t cycles;
};

TEST_F(WaitChargesTest, ChargesTheCodeAroundTheWaitsTheTableNames) {
  constexpr uint32_t eoc = adc::sr::EOC;
  const WaitCase cases[] = {
      {"Sr1FlagSeen", i2c1, kI2c1, i2c::SR1, i2c::sr1::SB, i2c::sr1::SB, i2c::sr1::SB, 10, true,
       12 + kPoll + 24},
      {"Sr1FlagNeverCame", i2c1, kI2c1, i2c::SR1, i2c::sr1::BTF, i2c::sr1::BTF, 0, 10, false,
       12 + 10 * kImagePoll + 24},
      {"StopCleared", i2c1, kI2c1, i2c::CR1, i2c::cr1::STOP, 0, i2c::cr1::PE, 10, true,
       54 + kPoll + 25},
      {"StopStuck", i2c1, kI2c1, i2c::CR1, i2c::cr1::STOP, 0, i2c::cr1::STOP, 10, false,
       54 + 10 * kImagePoll},
      {"Cr1OtherBits", i2c1, kI2c1, i2c::CR1, i2c::cr1::PE, i2c::cr1::PE, i2c::cr1::PE, 10, true,
       kPoll},
      {"OtherRegister", i2c1, kI2c1, i2c::DR, 0xFF, 0x5A, 0x5A, 10, true, kPoll},
      // Any wait that gives up has run its polls in the image's loop.
      {"OtherRegisterGivesUp", i2c1, kI2c1, i2c::DR, 0xFF, 0x5A, 0, 10, false, 10 * kImagePoll},
      {"AdcOn", adc1, kAdc1, adc::SR, adc::sr::ADONS, adc::sr::ADONS, adc::sr::ADONS, 256, true,
       10 + kPoll + 18},
      {"AdcReadyForAStart", adc1, kAdc1, adc::SR, adc::sr::RCNR, 0, 0, 256, true, 12 + kPoll + 22},
      {"ConversionEnded", adc1, kAdc1, adc::SR, eoc, eoc, eoc, 256, true, 10 + kPoll + 24},
      // A chunk of polls as long as the image's, and millis() after it.
      {"ConversionNotYet", adc1, kAdc1, adc::SR, eoc, eoc, 0, 256, false, 10 + 256 * kPoll + 1648},
  };
  for (const WaitCase& c : cases) {
    c.block.values[c.offset] = c.value;
    const vsoc::Ns t0 = chip.clock.now();
    EXPECT_EQ(port::wait(c.base + c.offset, c.mask, c.expect, c.bound), c.met) << c.name;
    EXPECT_EQ(cycles_since(t0), c.cycles) << c.name;
  }
}

// A report's code: before the ADC's start (ADON written, not SWSTART), and
// after its result is read, up to the console's first character.
TEST_F(WaitChargesTest, ChargesTheReportsCodeWithTheAccessesItComesWith) {
  constexpr uint32_t kAccess = host_costs::kAccessCycles;
  struct Case {
    const char* name;
    bool write;
    uint32_t offset, value;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"AdcStart", true, adc::CR2, adc::cr2::ADON, 131 + kAccess},
      {"ConversionStart", true, adc::CR2, adc::cr2::ADON | adc::cr2::SWSTART, kAccess},
      {"AdcOff", true, adc::CR2, 0, kAccess},
      {"AdcResult", false, adc::DR, 0x800, kAccess + 2790},
      {"AdcControlRead", false, adc::CR2, adc::cr2::ADON, kAccess},
  };
  for (const Case& c : cases) {
    adc1.values[c.offset] = c.value;
    const vsoc::Ns t0 = chip.clock.now();
    if (c.write)
      port::write(kAdc1 + c.offset, c.value);
    else
      EXPECT_EQ(port::read(kAdc1 + c.offset), c.value) << c.name;
    EXPECT_EQ(cycles_since(t0), c.cycles) << c.name;
  }
}

TEST_F(WaitChargesTest, AWaitWithoutChargesTakesAPendingInterruptAtItsFirstPoll) {
  // A charge of 0 makes no call: a call would take the interrupt before the poll.
  constexpr int kIrq = irqn::kTim3;
  std::vector<vsoc::Ns> entered;
  chip.cpu.set_interrupt_handler([&](int) {
    entered.push_back(chip.clock.now());
    chip.nvic.set_line(kIrq, false);
  });
  chip.nvic.write(0, 1u << kIrq);  // ISER0
  i2c1.values[i2c::DR] = 1;
  const vsoc::Ns t0 = chip.clock.now();
  chip.nvic.set_line(kIrq, true);
  EXPECT_TRUE(port::wait(kI2c1 + i2c::DR, 1, 1, 10));
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0] - t0, (kPoll + vsoc::InterruptEntry::kEntryCycles) * 100);
}

}  // namespace
