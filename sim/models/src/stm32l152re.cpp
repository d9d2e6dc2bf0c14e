#include "vsoc/stm32l152re.h"

namespace vsoc {

Stm32l152re::Stm32l152re(Observer* observer)
    : i2c1(clock, nvic, rcc, gpiob, observer),
      adc1(clock, nvic, rcc, observer),
      usart2(clock, nvic, rcc, gpioa, observer) {
  using namespace stm32;
  constexpr uint32_t kBlock = 0x400;
  bus.map(kTim3, kBlock, tim3, rcc.apb1_gate(rcc::apb1enr::TIM3EN));
  bus.map(kTim5, kBlock, tim5, rcc.apb1_gate(rcc::apb1enr::TIM5EN));
  bus.map(kUsart2, kBlock, usart2, rcc.apb1_gate(rcc::apb1enr::USART2EN));
  bus.map(kI2c1, kBlock, i2c1, rcc.apb1_gate(rcc::apb1enr::I2C1EN));
  bus.map(kPwr, kBlock, pwr, rcc.apb1_gate(rcc::apb1enr::PWREN));
  bus.map(kAdc1, kBlock, adc1, rcc.apb2_gate(rcc::apb2enr::ADC1EN));  // ADC common at +0x300
  bus.map(kGpioA, kBlock, gpioa, rcc.ahb_gate(rcc::ahbenr::GPIOAEN));
  bus.map(kGpioB, kBlock, gpiob, rcc.ahb_gate(rcc::ahbenr::GPIOBEN));
  bus.map(kRcc, kBlock, rcc);
  bus.map(kFlashIf, kBlock, flash);
}

}  // namespace vsoc
