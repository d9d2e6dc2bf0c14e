// ADC1 on PA0 (ADC_IN0): single software-started 12-bit conversions.
#pragma once

#include <cstdint>

namespace drivers {

class Adc {
 public:
  // EOC/ADONS polls between two reads of the millisecond tick.
  static constexpr uint32_t kPollChunk = 256;

  // PA0 analog, HSI on (the converter's clock), ADC1 clock, HSI / 4 = 4 MHz,
  // 12 bits right aligned, one conversion of channel 0 with a 16-cycle sample
  // time. False if HSI does not start.
  static bool init();
  // True once init() has run on this chip (the ADC1 clock is on).
  static bool initialised();

  // Powers the converter, converts channel 0 and returns the code; 0 when
  // ADONS or EOC are still missing once millis() has advanced by more than
  // timeout_ms since the call (so after timeout_ms .. timeout_ms + 1 ms).
  static uint16_t read_raw(uint32_t (*millis)(), uint32_t timeout_ms);
};

}  // namespace drivers
