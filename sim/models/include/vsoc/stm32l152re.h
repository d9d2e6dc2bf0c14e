// The virtual STM32L152RE: the core and every peripheral model, mapped at
// their addresses with their clock gates.
#pragma once

#include "vsoc/models/adc.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/i2c.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"
#include "vsoc/models/timer.h"
#include "vsoc/models/usart.h"
#include "vsoc/soc.h"

namespace vsoc {

class Stm32l152re {
 public:
  Stm32l152re();
  Stm32l152re(const Stm32l152re&) = delete;
  Stm32l152re& operator=(const Stm32l152re&) = delete;

  Soc soc{Rcc::kMsiHz};  // runs on MSI after reset
  FlashInterface flash;
  Pwr pwr{soc};
  Rcc rcc{soc, flash, pwr};
  Gpio gpioa{0};
  Gpio gpiob{1};
  Timer tim3{soc, rcc, stm32::irqn::kTim3, false, rcc.apb1_gate(stm32::rcc::apb1enr::TIM3EN)};
  Timer tim5{soc, rcc, stm32::irqn::kTim5, true, rcc.apb1_gate(stm32::rcc::apb1enr::TIM5EN)};
  I2c i2c1{soc, rcc, gpiob};
  Adc adc1{soc, rcc};
  Usart usart2{soc, rcc, gpioa};
};

}  // namespace vsoc
