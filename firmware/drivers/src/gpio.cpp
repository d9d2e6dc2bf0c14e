#include "drivers/gpio.h"

#include "drivers/clock_tree.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

uint32_t Gpio::base(GpioPort port) {
  return port == GpioPort::kA ? kGpioA : kGpioB;
}

void Gpio::configure(GpioPin pin, PinMode mode, OutputType type, Pull pull, uint8_t alternate,
                     Speed speed) {
  ClockTree::enable_ahb(pin.port == GpioPort::kA ? rcc::ahbenr::GPIOAEN : rcc::ahbenr::GPIOBEN);
  const uint32_t b = base(pin.port);
  const unsigned n = pin.pin;
  // Alternate function first, so the pin never drives the wrong function.
  if (mode == PinMode::kAlternate) {
    const uint32_t afr = b + (n < 8 ? gpio::AFRL : gpio::AFRH);
    const unsigned shift = 4 * (n % 8);
    port::modify(afr, 0xFu << shift, uint32_t{alternate} << shift);
  }
  port::modify(b + gpio::OSPEEDR, 3u << (2 * n), static_cast<uint32_t>(speed) << (2 * n));
  port::modify(b + gpio::OTYPER, 1u << n, static_cast<uint32_t>(type) << n);
  port::modify(b + gpio::PUPDR, 3u << (2 * n), static_cast<uint32_t>(pull) << (2 * n));
  port::modify(b + gpio::MODER, 3u << (2 * n), static_cast<uint32_t>(mode) << (2 * n));
}

}  // namespace drivers
