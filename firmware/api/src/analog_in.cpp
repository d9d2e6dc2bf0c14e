#include "mbed/analog_in.h"

#include "drivers/adc.h"
#include "drivers/millis.h"

namespace mbed {

namespace {
// The float nearest to 1/4095; 4095 times it rounds to exactly 1.0f.
constexpr float kScale = 1.0f / 4095.0f;
static_assert(4095.0f * kScale == 1.0f);
}  // namespace

AnalogIn::AnalogIn(PinName pin) : pin_(pin) {
  if (pin_ != PA_0) return;
  if (!drivers::Adc::initialised()) drivers::Adc::init();
}

uint16_t AnalogIn::read_raw() {
  if (pin_ != PA_0) return 0;
  return drivers::Adc::read_raw(&drivers::millis, kTimeoutMs);
}

float AnalogIn::read() {
  return static_cast<float>(read_raw()) * kScale;
}

unsigned short AnalogIn::read_u16() {
  const uint32_t raw = read_raw() & 0xFFFu;
  return static_cast<unsigned short>((raw << 4) | (raw >> 8));
}

}  // namespace mbed
