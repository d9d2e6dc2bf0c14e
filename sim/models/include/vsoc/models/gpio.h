// A GPIO port: mode, output type, speed, pulls, alternate-function routing
// and the data registers. Peripheral models and board devices ask it how a
// pin is configured before they drive or sample it.
#pragma once

#include <cstdint>
#include <functional>

#include "regs/stm32l152re.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Gpio : public Peripheral {
 public:
  // `port` 0 for A, 1 for B: picks the reset values.
  explicit Gpio(int port);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  uint32_t mode(int pin) const { return (moder_ >> (2 * pin)) & 3u; }
  bool open_drain(int pin) const { return (otyper_ >> pin) & 1u; }
  uint32_t pull(int pin) const { return (pupdr_ >> (2 * pin)) & 3u; }
  uint32_t alternate(int pin) const {
    return pin < 8 ? (afrl_ >> (4 * pin)) & 0xFu : (afrh_ >> (4 * (pin - 8))) & 0xFu;
  }
  // True when the pin is in alternate-function mode with function `af`.
  bool routes(int pin, uint32_t af) const {
    return mode(pin) == stm32::gpio::kModeAlternate && alternate(pin) == af;
  }
  bool analog(int pin) const { return mode(pin) == stm32::gpio::kModeAnalog; }
  // True when every pin in the mask kPins routes function kAf as an open
  // drain (one test of each register for all of them).
  template <uint16_t kPins, uint32_t kAf>
  bool routes_open_drain() const {
    constexpr uint64_t kModeMask = per_pin(kPins, 2, 3);
    constexpr uint64_t kModes = per_pin(kPins, 2, stm32::gpio::kModeAlternate);
    constexpr uint64_t kAfMask = per_pin(kPins, 4, 0xF);
    constexpr uint64_t kAfs = per_pin(kPins, 4, kAf);
    const uint64_t afr = (uint64_t{afrh_} << 32) | afrl_;
    return (moder_ & kModeMask) == kModes && (otyper_ & kPins) == kPins && (afr & kAfMask) == kAfs;
  }

  // Counts writes to the registers that route pins (MODER, OTYPER, AFRx), so
  // a user of a routing answer can tell when to ask again.
  uint32_t routing_changes() const { return routing_changes_; }

  // Level applied to the pin from outside (read back through IDR in input mode).
  void set_input(int pin, bool high);

 private:
  // `field` in the `width`-bit field of every pin in `pins`.
  static constexpr uint64_t per_pin(uint16_t pins, int width, uint64_t field) {
    uint64_t v = 0;
    for (int pin = 0; pin < 16; ++pin)
      if ((pins >> pin) & 1u) v |= field << (width * pin);
    return v;
  }

  uint32_t moder_, otyper_ = 0, ospeedr_, pupdr_, odr_ = 0, lckr_ = 0, afrl_ = 0, afrh_ = 0;
  uint32_t inputs_ = 0;
  uint32_t routing_changes_ = 0;
};

}  // namespace vsoc
