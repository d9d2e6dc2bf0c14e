#include "drivers/adc.h"

#include "drivers/clock_tree.h"
#include "drivers/gpio.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kSr = kAdc1 + adc::SR;
constexpr uint32_t kCr2 = kAdc1 + adc::CR2;

// Waits for `flag` in SR until the tick has advanced by more than timeout_ms
// since `start`, reading the tick between bounded bursts of polls.
bool wait_flag(uint32_t flag, uint32_t (*millis)(), uint32_t start, uint32_t timeout_ms) {
  for (;;) {
    if (port::wait(kSr, flag, flag, Adc::kPollChunk)) return true;
    if (millis() - start > timeout_ms) return false;
  }
}
}  // namespace

bool Adc::init() {
  Gpio::set_analog({GpioPort::kA, 0});
  const bool hsi = ClockTree::enable_hsi();
  ClockTree::enable_apb2(rcc::apb2enr::ADC1EN);
  port::modify(kAdcCommon + adc::CCR, adc::ccr::ADCPRE, adc::ccr::kDiv4 << adc::ccr::ADCPRE_SHIFT);
  port::write(kAdc1 + adc::CR1, adc::cr1::kRes12Bit << adc::cr1::RES_SHIFT);
  port::write(kCr2, 0);  // off, single conversion, right aligned
  port::modify(kAdc1 + adc::SMPR3, adc::smpr3::SMP0, adc::smpr3::kSmp16Cycles);
  port::write(kAdc1 + adc::SQR1, 0);  // L = 0: one conversion
  port::write(kAdc1 + adc::SQR5, 0);  // SQ1 = channel 0
  return hsi;
}

bool Adc::initialised() {
  return (port::read(kRcc + rcc::APB2ENR) & rcc::apb2enr::ADC1EN) != 0;
}

uint16_t Adc::read_raw(uint32_t (*millis)(), uint32_t timeout_ms) {
  const uint32_t start = millis();
  port::set_bits(kCr2, adc::cr2::ADON);
  if (!wait_flag(adc::sr::ADONS, millis, start, timeout_ms)) return 0;
  // A new start is taken only once the sequence registers are in (RCNR clear).
  for (;;) {
    if (port::wait(kSr, adc::sr::RCNR, 0, kPollChunk)) break;
    if (millis() - start > timeout_ms) return 0;
  }
  port::write(kSr, ~adc::sr::EOC);  // drop a result left from a timed-out read
  port::set_bits(kCr2, adc::cr2::SWSTART);
  if (!wait_flag(adc::sr::EOC, millis, start, timeout_ms)) return 0;
  return static_cast<uint16_t>(port::read(kAdc1 + adc::DR));  // clears EOC
}

}  // namespace drivers
