// Figures of a run for the end-of-run summary on standard error and for
// --summary-json: see Measurements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "instruments/measurements.h"
#include "vsoc/observer.h"

namespace sim {

class RunSummary : public vsoc::Observer {
 public:
  static constexpr unsigned kSinePoints = Measurements::kSinePoints;

  void i2c(const vsoc::I2cTransaction& tr) override { m_.i2c(tr); }
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override { m_.dac(t, code, microvolts); }
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override {
    m_.pwm(t, high_ns, period_ns);
  }
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override {
    m_.console(t, end_ns, line);
  }

  // The run ended at `t`.
  void finish(vsoc::Ns t) { m_.finish(t); }

  const Measurements& measurements() const { return m_; }
  uint64_t frames() const { return m_.frames(); }
  uint64_t dac_updates() const { return m_.dac_updates(); }
  uint64_t reports() const { return m_.reports(); }
  vsoc::Ns min_interval() const { return m_.report_intervals().min; }
  vsoc::Ns max_interval() const { return m_.report_intervals().max; }

  // DAC updates a second while streaming, the report holds left out.
  double streaming_rate() const { return m_.streaming_rate(); }

  // `cpu`: the emulated CPU's figures, or "" for the host build;
  // `expectations`: the expect steps' counts, or "" without any.
  void print(std::FILE* out, vsoc::Ns simulated, double wall_seconds, const std::string& firmware,
             const std::string& cpu = "", const std::string& expectations = "") const;

 private:
  Measurements m_;
};

}  // namespace sim
