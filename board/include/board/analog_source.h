// The voltage source on A0 (PA0, ADC_IN0): a constant voltage, set in
// microvolts or as the 12-bit code it should convert to.
#pragma once

#include <cstdint>
#include <functional>

#include "vsoc/time.h"

namespace board {

class AnalogSource {
 public:
  static constexpr uint64_t kVrefMicrovolts = 3'300'000;  // VREF+ = VDDA

  explicit AnalogSource(uint64_t microvolts = 0) { set_microvolts(microvolts); }

  // Clamped to 0 .. VREF+.
  void set_microvolts(uint64_t microvolts) {
    microvolts_ = microvolts < kVrefMicrovolts ? microvolts : kVrefMicrovolts;
  }
  // The lowest voltage an ideal converter turns into `code` (0..4095).
  void set_code(uint16_t code) { microvolts_ = microvolts_for_code(code); }
  uint64_t microvolts() const { return microvolts_; }

  // ceil(code x VREF+ / 4096): floor(that x 4096 / VREF+) gives back `code`.
  static constexpr uint64_t microvolts_for_code(uint16_t code) {
    const uint64_t c = code < 4095 ? code : 4095;
    return (c * kVrefMicrovolts + 4095) / 4096;
  }

  // The level at `t` (constant until changed).
  uint64_t operator()(vsoc::Ns /*t*/) const { return microvolts_; }

  // An input function for vsoc::Adc::set_input that follows this source;
  // the source must outlive the converter's use of it.
  std::function<uint64_t(vsoc::Ns)> input() const {
    return [this](vsoc::Ns t) { return (*this)(t); };
  }

 private:
  uint64_t microvolts_ = 0;
};

}  // namespace board
