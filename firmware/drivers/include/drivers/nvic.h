// Interrupt controller: enable, disable, pend and prioritise device IRQs.
#pragma once

#include <cstdint>

namespace drivers {

class Nvic {
 public:
  static void enable(int irq);
  static void disable(int irq);
  static void set_pending(int irq);
  static void clear_pending(int irq);
  // priority 0 (highest) .. 15.
  static void set_priority(int irq, uint8_t priority);
};

}  // namespace drivers
