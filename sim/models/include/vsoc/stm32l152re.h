// The virtual STM32L152RE: the Cortex-M3's clock, NVIC, System Control
// Space, bus and interrupt entry, and every peripheral model, mapped at
// their addresses with their clock gates. It runs no CPU: whoever runs one
// on it makes that CPU's port (HostCpuPort, or the CortexM3's own). The
// models that drive the chip's pins tell the observer it is built with.
#pragma once

#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/interrupt_entry.h"
#include "vsoc/models/adc.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/i2c.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"
#include "vsoc/models/timer.h"
#include "vsoc/models/usart.h"
#include "vsoc/nvic.h"
#include "vsoc/observer.h"
#include "vsoc/system_control_space.h"

namespace vsoc {

class Stm32l152re {
 public:
  // `observer` (may be null) must outlive the chip.
  explicit Stm32l152re(Observer* observer = nullptr);
  Stm32l152re(const Stm32l152re&) = delete;
  Stm32l152re& operator=(const Stm32l152re&) = delete;

  Clock clock{Rcc::kMsiHz};  // runs on MSI after reset
  Nvic nvic;
  SystemControlSpace scs{nvic};
  Bus bus{scs};
  InterruptEntry interrupts{nvic, scs};
  FlashInterface flash;
  Pwr pwr{clock};
  Rcc rcc{clock, flash, pwr};
  Gpio gpioa{0};
  Gpio gpiob{1};
  Timer tim3{
      clock, nvic, rcc, stm32::irqn::kTim3, false, rcc.apb1_gate(stm32::rcc::apb1enr::TIM3EN)};
  Timer tim5{
      clock, nvic, rcc, stm32::irqn::kTim5, true, rcc.apb1_gate(stm32::rcc::apb1enr::TIM5EN)};
  I2c i2c1;
  Adc adc1;
  Usart usart2;
};

}  // namespace vsoc
