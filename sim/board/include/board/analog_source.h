// The voltage source on A0 (PA0, ADC_IN0): a constant voltage, set in
// microvolts or as the 12-bit code it should convert to, or one that follows
// a function of time (a scripted waveform, a wire from another output),
// evaluated when the converter samples.
#pragma once

#include <cstdint>
#include <functional>

#include "vsoc/time.h"

namespace board {

class AnalogSource {
 public:
  static constexpr uint64_t kVrefMicrovolts = 3'300'000;  // VREF+ = VDDA

  explicit AnalogSource(uint64_t microvolts = 0) { set_microvolts(microvolts); }

  // Clamped to 0 .. VREF+. A constant level: stops following.
  void set_microvolts(uint64_t microvolts) {
    microvolts_ = clamp(microvolts);
    level_ = nullptr;
  }
  // The lowest voltage an ideal converter turns into `code` (0..4095).
  void set_code(uint16_t code) { set_microvolts(microvolts_for_code(code)); }
  uint64_t microvolts() const { return microvolts_; }

  // From now on the level is `level(t)` microvolts, clamped to 0 .. VREF+;
  // empty: the constant level again.
  void follow(std::function<uint64_t(vsoc::Ns)> level) { level_ = std::move(level); }
  bool following() const { return static_cast<bool>(level_); }

  // ceil(code x VREF+ / 4096): floor(that x 4096 / VREF+) gives back `code`.
  static constexpr uint64_t microvolts_for_code(uint16_t code) {
    const uint64_t c = code < 4095 ? code : 4095;
    return (c * kVrefMicrovolts + 4095) / 4096;
  }

  // The level at `t`.
  uint64_t operator()(vsoc::Ns t) const { return level_ ? clamp(level_(t)) : microvolts_; }

  // An input function for vsoc::Adc::set_input that follows this source;
  // the source must outlive the converter's use of it.
  std::function<uint64_t(vsoc::Ns)> input() const {
    return [this](vsoc::Ns t) { return (*this)(t); };
  }

 private:
  static uint64_t clamp(uint64_t uv) { return uv < kVrefMicrovolts ? uv : kVrefMicrovolts; }

  uint64_t microvolts_ = 0;
  std::function<uint64_t(vsoc::Ns)> level_;
};

}  // namespace board
