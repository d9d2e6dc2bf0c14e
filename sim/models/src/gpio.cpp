#include "vsoc/models/gpio.h"

namespace vsoc {

using namespace stm32::gpio;

Gpio::Gpio(int port)
    : moder_(port == 0 ? kModerResetA : kModerResetB),
      ospeedr_(port == 0 ? 0 : kOspeedrResetB),
      pupdr_(port == 0 ? kPupdrResetA : kPupdrResetB) {}

uint32_t Gpio::read(uint32_t offset) {
  switch (offset) {
    case MODER:
      return moder_;
    case OTYPER:
      return otyper_;
    case OSPEEDR:
      return ospeedr_;
    case PUPDR:
      return pupdr_;
    case IDR: {
      uint32_t v = 0;
      for (int pin = 0; pin < 16; ++pin) {
        const bool high = mode(pin) == kModeOutput ? (odr_ >> pin) & 1u : (inputs_ >> pin) & 1u;
        if (mode(pin) != kModeAnalog && high) v |= 1u << pin;
      }
      return v;
    }
    case ODR:
      return odr_;
    case LCKR:
      return lckr_;
    case AFRL:
      return afrl_;
    case AFRH:
      return afrh_;
    default:
      return 0;  // BSRR and BRR are write-only
  }
}

void Gpio::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case MODER:
      moder_ = value;
      ++routing_changes_;
      break;
    case OTYPER:
      otyper_ = value & 0xFFFFu;
      ++routing_changes_;
      break;
    case OSPEEDR:
      ospeedr_ = value;
      break;
    case PUPDR:
      pupdr_ = value;
      break;
    case ODR:
      odr_ = value & 0xFFFFu;
      break;
    case BSRR:
      odr_ = (odr_ | (value & 0xFFFFu)) & ~(value >> 16);
      break;
    case BRR:
      odr_ &= ~(value & 0xFFFFu);
      break;
    case LCKR:
      lckr_ = value & 0x1FFFFu;
      break;
    case AFRL:
      afrl_ = value;
      ++routing_changes_;
      break;
    case AFRH:
      afrh_ = value;
      ++routing_changes_;
      break;
    default:
      break;
  }
}

void Gpio::set_input(int pin, bool high) {
  if (high)
    inputs_ |= 1u << pin;
  else
    inputs_ &= ~(1u << pin);
}

}  // namespace vsoc
