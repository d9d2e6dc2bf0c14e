// A virtual STM32L152RE's core and its clock, power and GPIO models, the
// host CPU attached to the host register-access layer, for driver tests.
// Tests map the further models they need on `bus`.
#pragma once

#include "host_core.h"
#include "port_host/attach.h"
#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"

namespace corvane::test {

struct VirtualChip : HostCore {
  vsoc::FlashInterface flash;
  vsoc::Pwr pwr{clock};
  vsoc::Rcc rcc{clock, flash, pwr};
  vsoc::Gpio gpioa{0};
  vsoc::Gpio gpiob{1};

  VirtualChip() : HostCore(vsoc::Rcc::kMsiHz) {
    using namespace stm32;
    bus.map(kRcc, 0x400, rcc);
    bus.map(kFlashIf, 0x400, flash);
    bus.map(kPwr, 0x400, pwr, rcc.apb1_gate(rcc::apb1enr::PWREN));
    bus.map(kGpioA, 0x400, gpioa, rcc.ahb_gate(rcc::ahbenr::GPIOAEN));
    bus.map(kGpioB, 0x400, gpiob, rcc.ahb_gate(rcc::ahbenr::GPIOBEN));
    port::host::attach(&cpu);
  }
  ~VirtualChip() { port::host::attach(nullptr); }
};

}  // namespace corvane::test
