// The chip's registers after a power-on reset, read over the bus, against
// the reset values the reference manual (RM0038) prints for them.
#include <gtest/gtest.h>

#include <cstdint>

#include "host_costs/cpu_costs.h"
#include "regs/stm32l152re.h"
#include "vsoc/host_cpu_port.h"
#include "vsoc/stm32l152re.h"

namespace vsoc {
namespace {

using namespace stm32;

struct ResetValue {
  const char* name;
  uint32_t address;
  uint32_t value;
  uint32_t mask = 0xFFFF'FFFF;  // clear: factory-trimmed or undefined bits
};

// Read before any peripheral clock is turned on (the enable registers are
// among them).
const ResetValue kRccResets[] = {
    {"RCC_CR", kRcc + rcc::CR, 0x0000'0300},  // MSION, MSIRDY
    // MSIRANGE 5, HSITRIM 16; MSICAL and HSICAL are factory values.
    {"RCC_ICSCR", kRcc + rcc::ICSCR, 0x0000'B000, 0xFF00'FF00},
    {"RCC_CFGR", kRcc + rcc::CFGR, 0x0000'0000},
    {"RCC_CIR", kRcc + rcc::CIR, 0x0000'0000},
    {"RCC_AHBRSTR", kRcc + rcc::AHBRSTR, 0x0000'0000},
    {"RCC_APB2RSTR", kRcc + rcc::APB2RSTR, 0x0000'0000},
    {"RCC_APB1RSTR", kRcc + rcc::APB1RSTR, 0x0000'0000},
    {"RCC_AHBENR", kRcc + rcc::AHBENR, 0x0000'8000},  // FLITFEN
    {"RCC_APB2ENR", kRcc + rcc::APB2ENR, 0x0000'0000},
    {"RCC_APB1ENR", kRcc + rcc::APB1ENR, 0x0000'0000},
    {"RCC_CSR", kRcc + rcc::CSR, 0x0C00'0000},  // PORRSTF, PINRSTF: a power-on reset
    {"FLASH_ACR", kFlashIf + flash::ACR, 0x0000'0000},
};

// Read once their clocks are on.
const ResetValue kPeripheralResets[] = {
    {"PWR_CR", kPwr + pwr::CR, 0x0000'1000},             // VOS = 10: range 2
    {"PWR_CSR", kPwr + pwr::CSR, 0x0000'0008},           // VREFINTRDYF
    {"GPIOA_MODER", kGpioA + gpio::MODER, 0xA800'0000},  // PA13, PA14, PA15: debug port
    {"GPIOA_OTYPER", kGpioA + gpio::OTYPER, 0x0000'0000},
    {"GPIOA_PUPDR", kGpioA + gpio::PUPDR, 0x6400'0000},
    {"GPIOA_ODR", kGpioA + gpio::ODR, 0x0000'0000},
    {"GPIOA_AFRL", kGpioA + gpio::AFRL, 0x0000'0000},
    {"GPIOA_AFRH", kGpioA + gpio::AFRH, 0x0000'0000},
    {"GPIOB_MODER", kGpioB + gpio::MODER, 0x0000'0280},  // PB3, PB4: debug port
    {"GPIOB_PUPDR", kGpioB + gpio::PUPDR, 0x0000'0100},
    {"GPIOB_AFRH", kGpioB + gpio::AFRH, 0x0000'0000},
    {"I2C1_CR1", kI2c1 + i2c::CR1, 0x0000'0000},
    {"I2C1_CR2", kI2c1 + i2c::CR2, 0x0000'0000},
    {"I2C1_OAR1", kI2c1 + i2c::OAR1, 0x0000'0000},
    {"I2C1_OAR2", kI2c1 + i2c::OAR2, 0x0000'0000},
    {"I2C1_SR1", kI2c1 + i2c::SR1, 0x0000'0000},
    {"I2C1_SR2", kI2c1 + i2c::SR2, 0x0000'0000},
    {"I2C1_CCR", kI2c1 + i2c::CCR, 0x0000'0000},
    {"I2C1_TRISE", kI2c1 + i2c::TRISE, 0x0000'0002},
    {"USART2_SR", kUsart2 + usart::SR, 0x0000'00C0},  // TXE, TC
    {"USART2_BRR", kUsart2 + usart::BRR, 0x0000'0000},
    {"USART2_CR1", kUsart2 + usart::CR1, 0x0000'0000},
    {"USART2_CR2", kUsart2 + usart::CR2, 0x0000'0000},
    {"USART2_CR3", kUsart2 + usart::CR3, 0x0000'0000},
    {"USART2_GTPR", kUsart2 + usart::GTPR, 0x0000'0000},
    {"TIM3_CR1", kTim3 + tim::CR1, 0x0000'0000},
    {"TIM3_SR", kTim3 + tim::SR, 0x0000'0000},
    {"TIM3_CCMR1", kTim3 + tim::CCMR1, 0x0000'0000},
    {"TIM3_CCER", kTim3 + tim::CCER, 0x0000'0000},
    {"TIM3_CNT", kTim3 + tim::CNT, 0x0000'0000},
    {"TIM3_PSC", kTim3 + tim::PSC, 0x0000'0000},
    {"TIM3_ARR", kTim3 + tim::ARR, 0x0000'FFFF},  // 16-bit timer
    {"TIM3_CCR1", kTim3 + tim::CCR1, 0x0000'0000},
    {"TIM5_ARR", kTim5 + tim::ARR, 0xFFFF'FFFF},  // 32-bit timer
    {"TIM5_CNT", kTim5 + tim::CNT, 0x0000'0000},
    {"ADC_SR", kAdc1 + adc::SR, 0x0000'0000},
    {"ADC_CR1", kAdc1 + adc::CR1, 0x0000'0000},
    {"ADC_CR2", kAdc1 + adc::CR2, 0x0000'0000},
    {"ADC_SMPR3", kAdc1 + adc::SMPR3, 0x0000'0000},
    {"ADC_HTR", kAdc1 + adc::HTR, 0x0000'0FFF},
    {"ADC_LTR", kAdc1 + adc::LTR, 0x0000'0000},
    {"ADC_SQR1", kAdc1 + adc::SQR1, 0x0000'0000},
    {"ADC_SQR5", kAdc1 + adc::SQR5, 0x0000'0000},
    {"ADC_JSQR", kAdc1 + adc::JSQR, 0x0000'0000},
    {"ADC_DR", kAdc1 + adc::DR, 0x0000'0000},
    {"ADC_CSR", kAdcCommon + adc::CSR, 0x0000'0000},
    {"ADC_CCR", kAdcCommon + adc::CCR, 0x0000'0000},
};

template <size_t N>
void expect_resets(HostCpuPort& cpu, const ResetValue (&table)[N]) {
  for (const ResetValue& r : table)
    EXPECT_EQ(cpu.read(r.address) & r.mask, r.value) << r.name << " at 0x" << std::hex << r.address;
}

TEST(ResetValues, AreTheReferenceManuals) {
  Stm32l152re chip;
  HostCpuPort cpu{chip.clock, chip.bus, chip.interrupts, host_costs::kCpu};
  expect_resets(cpu, kRccResets);
  // GPIOA, GPIOB; TIM3, TIM5, USART2, I2C1, PWR; ADC1.
  cpu.write(kRcc + rcc::AHBENR, 0x0000'8003);
  cpu.write(kRcc + rcc::APB1ENR, 0x1022'000A);
  cpu.write(kRcc + rcc::APB2ENR, 0x0000'0200);
  expect_resets(cpu, kPeripheralResets);
}

}  // namespace
}  // namespace vsoc
