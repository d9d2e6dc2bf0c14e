// A virtual STM32L152RE's core models mapped on a Soc and attached to the
// host register-access layer, for driver and model tests. Tests map the
// further models they need on `soc`.
#pragma once

#include "port_host/attach.h"
#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"
#include "vsoc/soc.h"

namespace corvane::test {

struct VirtualChip {
  vsoc::Soc soc{vsoc::Rcc::kMsiHz};
  vsoc::FlashInterface flash;
  vsoc::Pwr pwr{soc};
  vsoc::Rcc rcc{soc, flash, pwr};
  vsoc::Gpio gpioa{0};
  vsoc::Gpio gpiob{1};

  VirtualChip() {
    using namespace stm32;
    soc.map(kRcc, 0x400, rcc);
    soc.map(kFlashIf, 0x400, flash);
    soc.map(kPwr, 0x400, pwr, rcc.apb1_gate(rcc::apb1enr::PWREN));
    soc.map(kGpioA, 0x400, gpioa, rcc.ahb_gate(rcc::ahbenr::GPIOAEN));
    soc.map(kGpioB, 0x400, gpiob, rcc.ahb_gate(rcc::ahbenr::GPIOBEN));
    port::host::attach(&soc);
  }
  ~VirtualChip() { port::host::attach(nullptr); }
};

}  // namespace corvane::test
