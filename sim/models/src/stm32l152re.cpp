#include "vsoc/stm32l152re.h"

namespace vsoc {

Stm32l152re::Stm32l152re() {
  using namespace stm32;
  constexpr uint32_t kBlock = 0x400;
  soc.map(kTim3, kBlock, tim3, rcc.apb1_gate(rcc::apb1enr::TIM3EN));
  soc.map(kTim5, kBlock, tim5, rcc.apb1_gate(rcc::apb1enr::TIM5EN));
  soc.map(kUsart2, kBlock, usart2, rcc.apb1_gate(rcc::apb1enr::USART2EN));
  soc.map(kI2c1, kBlock, i2c1, rcc.apb1_gate(rcc::apb1enr::I2C1EN));
  soc.map(kPwr, kBlock, pwr, rcc.apb1_gate(rcc::apb1enr::PWREN));
  soc.map(kAdc1, kBlock, adc1, rcc.apb2_gate(rcc::apb2enr::ADC1EN));  // ADC common at +0x300
  soc.map(kGpioA, kBlock, gpioa, rcc.ahb_gate(rcc::ahbenr::GPIOAEN));
  soc.map(kGpioB, kBlock, gpiob, rcc.ahb_gate(rcc::ahbenr::GPIOBEN));
  soc.map(kRcc, kBlock, rcc);
  soc.map(kFlashIf, kBlock, flash);
}

}  // namespace vsoc
