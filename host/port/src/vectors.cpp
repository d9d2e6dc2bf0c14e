#include "port_host/vectors.h"

#include <string>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

extern "C" {
// Device handlers; drivers define the ones they use.
void Default_Handler();
void ADC1_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void TIM3_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void I2C1_EV_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void I2C1_ER_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void USART2_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void TIM5_IRQHandler() __attribute__((weak, alias("Default_Handler")));

void Default_Handler() {
  throw vsoc::Fault("unhandled interrupt");
}
}

namespace port::host {

void dispatch_irq(int irq) {
  using namespace stm32::irqn;
  switch (irq) {
    case kAdc1:
      ADC1_IRQHandler();
      break;
    case kTim3:
      TIM3_IRQHandler();
      break;
    case kI2c1Ev:
      I2C1_EV_IRQHandler();
      break;
    case kI2c1Er:
      I2C1_ER_IRQHandler();
      break;
    case kUsart2:
      USART2_IRQHandler();
      break;
    case kTim5:
      TIM5_IRQHandler();
      break;
    default:
      throw vsoc::Fault("unhandled interrupt " + std::to_string(irq));
  }
}

}  // namespace port::host
